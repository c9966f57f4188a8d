qelvok_test(parser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/parser_corpus_test.cpp
  DEPS qelvok_parser qelvok_string_table qelvok_support Threads::Threads)
