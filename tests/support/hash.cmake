qelvok_test(support_hash_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp
  DEPS qelvok_support)
