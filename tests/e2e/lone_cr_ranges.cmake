# End-to-end tests of ranges that end right before a carriage return left alone inside a line,
# through the built qelvok-server binary: a quick fix's edit and the outline's ranges.
qelvok_test(lone_cr_ranges_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lone_cr_ranges_test.cpp
  DEPS qelvok_testsupport Boost::json)
