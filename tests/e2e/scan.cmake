# End-to-end tests of the workspace scan through the built qelvok-server binary: phases and
# their messages, publishing, the file list, the parse cache, quiet scans and pruning.
qelvok_test(scan_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_test.cpp
  DEPS qelvok_testsupport Boost::json)
