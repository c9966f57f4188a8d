qelvok_test(format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  DEPS qelvok_analysis)
