# The game-specific checks: structural, Stellaris and Hearts of Iron IV, through the validation
# entry and the golden runner.
qelvok_test(validation_game_checks_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/golden_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_checks_test.cpp
  DEPS qelvok_validation qelvok_index qelvok_game qelvok_rules qelvok_parser qelvok_string_table qelvok_support
       fmt::fmt)
