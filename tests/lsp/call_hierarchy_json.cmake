# The directly written JSON of call-hierarchy answers against the serialized JSON values.
qelvok_test(call_hierarchy_json_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_hierarchy_json_test.cpp
  DEPS qelvok_lsp)
