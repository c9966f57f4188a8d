qelvok_test(document_links_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_links_test.cpp
  DEPS qelvok_analysis)
