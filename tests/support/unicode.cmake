qelvok_test(support_unicode_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unicode_test.cpp
  DEPS qelvok_support)
