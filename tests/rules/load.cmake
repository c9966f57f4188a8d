# Tests of rules loading: listing, allowances and budgets, per-file findings, the whole load
# against golden outputs.
qelvok_test(rules_load_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/load_listing_test.cpp
  DEPS qelvok_rules qelvok_parser qelvok_string_table qelvok_profiling qelvok_support)
