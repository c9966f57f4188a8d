# End-to-end tests of the closed files' kept findings through the built qelvok-server binary:
# workspace-wide diagnostics turned off and on again around a change on disk or a close give the
# findings of a fresh start, and a list published again never follows a newer one.
qelvok_test(kept_lists_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kept_lists_test.cpp
  DEPS qelvok_testsupport Boost::json)
