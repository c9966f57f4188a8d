# Shared text helpers and the environment readers.
qelvok_test(support_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  DEPS qelvok_support)
