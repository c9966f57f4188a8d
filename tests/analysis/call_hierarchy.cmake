# Call hierarchy: enclosing definitions, callers and callees, grouping, items read back.
qelvok_test(analysis_call_hierarchy_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_hierarchy_test.cpp
  DEPS qelvok_analysis)
