# End-to-end tests of files changed outside the editor (workspace/didChangeWatchedFiles) through
# the built qelvok-server binary: refresh, removal, deleted folders and the batch cap.
qelvok_test(watched_batch_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watched_batch_test.cpp
  DEPS qelvok_testsupport Boost::json)
