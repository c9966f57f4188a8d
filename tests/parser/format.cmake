qelvok_test(parser_format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formatter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format_corpus_test.cpp
  DEPS qelvok_parser)
