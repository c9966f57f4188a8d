# Tests of the rule set: its indexes and queries, key indexes and rule-tree walks, the merge and
# post-processing.
qelvok_test(rules_set_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/set_index_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/set_post_process_test.cpp
  DEPS qelvok_rules qelvok_parser qelvok_string_table qelvok_profiling qelvok_support)
