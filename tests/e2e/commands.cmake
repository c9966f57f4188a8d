# End-to-end tests of workspace/executeCommand through the built qelvok-server binary: the command
# table, argument errors, the maintenance commands and the baseline write.
qelvok_test(commands_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  DEPS qelvok_testsupport Boost::json)
