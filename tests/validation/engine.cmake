# The validation walk: entry, file types, subtypes, rule matching, children, leaves and scopes,
# checked through the golden runner and unit tests.
qelvok_test(validation_engine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/golden_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_golden_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_parts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_children_test.cpp
  DEPS qelvok_validation qelvok_index qelvok_game qelvok_rules qelvok_parser qelvok_string_table qelvok_support
       fmt::fmt)
