# The checks of values naming type instances, scope targets, files, variables and localisation
# keys, through the golden runner, with a fake localisation view.
qelvok_test(validation_references_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/golden_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/references_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localisation_field_test.cpp
  DEPS qelvok_validation qelvok_index qelvok_game qelvok_rules qelvok_parser qelvok_string_table qelvok_support
       fmt::fmt)
