# End-to-end tests of conditional parameter blocks whose markers are written against their text:
# the calls inside are found and renamed name only, with the calling file open and closed, the
# rename applied and the server restarted gives the findings a fresh start gave, and formatting
# keeps every token.
qelvok_test(parameter_markers_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parameter_markers_test.cpp
  DEPS qelvok_testsupport Boost::json)
