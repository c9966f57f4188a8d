# End-to-end tests of localisation keys that change outside the document being validated (on
# disk, in another open document, by a rename the editor saves) through the built qelvok-server.
qelvok_test(loc_keys_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loc_keys_test.cpp
  DEPS qelvok_testsupport Boost::json)
