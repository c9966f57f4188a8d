# End-to-end test of the logging spans of the document pipeline and the workspace scan: every
# span that closes during a scan, an open, a change, a close and a watched change has run.
qelvok_test(spans_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spans_test.cpp
  DEPS qelvok_testsupport Boost::json)
