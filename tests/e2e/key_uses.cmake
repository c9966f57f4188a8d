# End-to-end tests of which keys are uses of an entity through the built qelvok-server binary: a
# key counts only where the rules give its position to the entity's type (a trigger and an effect
# of one name, a parameter key, a typed field), with the using file open and closed; an entity
# nothing uses has no references; a block whose key only a name template makes a call is one only
# while the key names an instance (calls inside scope, tag and id blocks; an effect named like a
# scope created and deleted on disk).
qelvok_test(key_uses_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_uses_test.cpp
  DEPS qelvok_testsupport Boost::json)
