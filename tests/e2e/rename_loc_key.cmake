# End-to-end tests of localisation-key rename through the built qelvok-server binary: prepareRename
# on keys and coupled entity names, the coupled rename's exact workspace edit, its refusals, and a
# document changed during the search.
qelvok_test(rename_loc_key_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_loc_key_test.cpp
  DEPS qelvok_testsupport Boost::json)
