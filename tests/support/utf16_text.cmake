# UTF-16 text read as UTF-8 (for the searches of files the server leaves unread).
qelvok_test(support_utf16_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf16_text_test.cpp
  DEPS qelvok_support)
