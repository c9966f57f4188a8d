qelvok_test(support_locale_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locale_test.cpp
  DEPS qelvok_support)
