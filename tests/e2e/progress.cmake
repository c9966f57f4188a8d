# End-to-end tests of a scan's progress (the loading bar and its work-done mirror, the phase
# lines) and of the background re-index loop, through the built qelvok-server binary.
qelvok_test(progress_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress_test.cpp
  DEPS qelvok_testsupport Boost::json)
