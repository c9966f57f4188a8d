# End-to-end tests of the workspace localisation state through the built qelvok-server binary:
# diagnostics of the localisation files after each scan, vanished files cleared, open documents
# left to their own validation, the parent-mod and base-game bundles and a failed rebuild.
qelvok_test(loc_state_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loc_state_test.cpp
  DEPS qelvok_testsupport Boost::json)
