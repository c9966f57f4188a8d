# The diagnostics baseline keys: the path part, line texts and the two hashes.
qelvok_test(baseline_keys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/baseline_keys_test.cpp
  DEPS qelvok_file_manager)
