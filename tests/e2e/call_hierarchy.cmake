# End-to-end tests of the call hierarchy through the built qelvok-server binary: prepare from a use
# and from a definition name, incoming and outgoing calls, and items that no longer resolve.
qelvok_test(call_hierarchy_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_hierarchy_test.cpp
  DEPS qelvok_testsupport Boost::json)
