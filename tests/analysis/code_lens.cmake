qelvok_test(code_lens_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_lens_test.cpp
  DEPS qelvok_analysis)
