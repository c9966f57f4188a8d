# End-to-end tests of document and range formatting, the "formatWorkspace" command (progress,
# cancellation, the workspace edit) and code lenses, through the built qelvok-server binary.
qelvok_test(formatting_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formatting_test.cpp
  DEPS qelvok_testsupport Boost::json)
