qelvok_test(parser_line_index_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_index_test.cpp
  DEPS qelvok_parser)
