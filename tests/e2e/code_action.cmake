# End-to-end tests of code actions through the built qelvok-server binary: quick fixes from the
# published payloads, ignore-code actions, fix-all of a document and of the workspace.
qelvok_test(code_action_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_action_test.cpp
  DEPS qelvok_testsupport Boost::json)
