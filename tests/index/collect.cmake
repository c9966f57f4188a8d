qelvok_test(index_collect_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/collect_test.cpp
  DEPS qelvok_index qelvok_rules qelvok_parser)
