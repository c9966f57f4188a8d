# End-to-end tests of an entity whose name is also a localisation key, through the built
# qelvok-server binary: references, the code lens and rename answer the same places (the entity's
# and its coupled key's, not those of a same-named entity of another type or a plain value); and
# the graph command counts every use of an entity, in any letter case and under a subtype.
qelvok_test(coupled_uses_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coupled_uses_test.cpp
  DEPS qelvok_testsupport Boost::json)
