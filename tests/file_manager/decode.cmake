# Text decoding and the extension lists of file discovery.
qelvok_test(file_manager_decode_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
  DEPS qelvok_file_manager)
