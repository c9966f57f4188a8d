# End-to-end tests of the diagnostics baseline through the built qelvok-server binary: warnings
# shown once per distinct failure, suppression of listed diagnostics and the status notification.
qelvok_test(baseline_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/baseline_test.cpp
  DEPS qelvok_testsupport qelvok_file_manager Boost::json)
