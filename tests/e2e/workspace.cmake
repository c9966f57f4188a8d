# End-to-end tests of the workspace notifications through the built qelvok-server binary:
# didClose, the file operations with their refresh requests, and workspace-folder changes.
qelvok_test(workspace_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_test.cpp
  DEPS qelvok_testsupport Boost::json)
