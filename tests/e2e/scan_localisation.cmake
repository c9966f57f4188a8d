# End-to-end test of the workspace scan's localisation checks of script fields: a closed file
# gets the same undefined-key finding from the scan as from an open.
qelvok_test(scan_localisation_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_localisation_test.cpp
  DEPS qelvok_testsupport Boost::json)
