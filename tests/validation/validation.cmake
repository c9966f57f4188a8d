# Validation building blocks: diagnostics and check switches, value predicates, field
# descriptions, suggestions and inline ignore comments. The blocks' sources are compiled into the
# test directly, so that these tests do not wait on the rest of the validation library.
set(QELVOK_VALIDATION_BLOCK_SOURCES
  ${PROJECT_SOURCE_DIR}/src/validation/common.cpp
  ${PROJECT_SOURCE_DIR}/src/validation/ctx_position.cpp
  ${PROJECT_SOURCE_DIR}/src/validation/diagnostic.cpp
  ${PROJECT_SOURCE_DIR}/src/validation/inline_ignore.cpp
  ${PROJECT_SOURCE_DIR}/src/validation/messages.cpp
  ${PROJECT_SOURCE_DIR}/src/validation/rule_core/describe.cpp
  ${PROJECT_SOURCE_DIR}/src/validation/rule_core/suggest.cpp)
qelvok_test(validation_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/diagnostic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/describe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/suggest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inline_ignore_test.cpp
    ${QELVOK_VALIDATION_BLOCK_SOURCES}
  DEPS qelvok_parser qelvok_rules qelvok_string_table qelvok_profiling qelvok_support Boost::headers)
