# End-to-end tests of the renames an entity's places cannot make whole, through the built
# qelvok-server binary: a value the rules cannot place (under a block they do not describe or read
# as ignored, keyed by a key they type to the entity's type somewhere, or bare in a block) refuses
# the rename, and prepareRename refuses with it; a key the rules never type so refuses nothing;
# renames that go on are applied and the server restarted with the same findings.
qelvok_test(rename_refusals_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_refusals_test.cpp
  DEPS qelvok_testsupport Boost::json)
