# End-to-end tests of an entity's uses through the built qelvok-server binary: references, the
# code lens, incoming calls and rename agree on every use, each at its own token, in every
# letter case, from the definition or any use; a rename onto an existing entity is refused; every
# definition of a file names its entity; an event in an on_action's list of events is a use.
qelvok_test(entity_uses_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entity_uses_test.cpp
  DEPS qelvok_testsupport Boost::json)
