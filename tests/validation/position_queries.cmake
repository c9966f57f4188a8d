# Queries at a position: the rules at a cursor and the scope changes in a range of lines.
qelvok_test(validation_position_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/golden_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rules_at_pos_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scope_changes_test.cpp
  DEPS qelvok_validation qelvok_index qelvok_game qelvok_rules qelvok_parser qelvok_string_table qelvok_support
       fmt::fmt)
