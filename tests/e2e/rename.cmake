# End-to-end tests of rename through the built qelvok-server binary: prepareRename and rename of
# @constants in both workspace-edit forms, the name check, and the prepareRename range of an
# entity name.
qelvok_test(rename_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_test.cpp
  DEPS qelvok_testsupport Boost::json)
