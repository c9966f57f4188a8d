# End-to-end tests of document synchronisation through the built qelvok-server binary: refusals
# of oversized and outside documents with their once-per-document warnings, and the debounced
# validation of changes.
qelvok_test(documents_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/documents_test.cpp
  DEPS qelvok_testsupport Boost::json)
