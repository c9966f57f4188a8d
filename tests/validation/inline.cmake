# Inline-script expansion and usage tracking: the registry, naming, grafting and substitution
# of inline scripts, their expansion in the walk, and the unused-definition report.
qelvok_test(validation_inline_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/golden_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inline_scripts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usage_test.cpp
  DEPS qelvok_validation qelvok_index qelvok_game qelvok_rules qelvok_parser qelvok_string_table qelvok_support
       fmt::fmt)
