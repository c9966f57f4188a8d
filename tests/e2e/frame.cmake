# End-to-end tests of the server frame: command line, lifecycle, framing errors, request
# boundary, through the built qelvok-server binary.
qelvok_test(frame_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp
  DEPS qelvok_testsupport Boost::json)
