qelvok_test(document_colors_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_colors_test.cpp
  DEPS qelvok_analysis)
