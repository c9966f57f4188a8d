# End-to-end tests of the uses of an entity the rules type anywhere below a type's own block, at
# any depth and under keys of a pattern (scalar, enum, value set, type and alias-name keys):
# references list them and a rename edits them, with the using file open and closed; each rename
# applied re-validates with the findings it had, and a restarted server finds the same.
qelvok_test(nested_uses_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nested_uses_test.cpp
  DEPS qelvok_testsupport Boost::json)
