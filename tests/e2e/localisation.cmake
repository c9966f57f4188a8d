# End-to-end tests of open localisation documents through the built qelvok-server binary: checks
# as the user types, and changed keys reaching the other open documents and the entities whose
# name templates produce them.
qelvok_test(localisation_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/localisation_test.cpp
  DEPS qelvok_testsupport Boost::json)
