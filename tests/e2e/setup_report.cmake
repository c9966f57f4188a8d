# End-to-end test of the "getSetupReport" command through the built qelvok-server binary.
qelvok_test(setup_report_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_report_test.cpp
  DEPS qelvok_testsupport Boost::json)
