# Validation building blocks: diagnostics and check switches, value predicates, field
# descriptions, suggestions and inline ignore comments.
qelvok_test(validation_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/diagnostic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/describe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/suggest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inline_ignore_test.cpp
  DEPS qelvok_validation)
