# End-to-end tests of the values the rules type under keys of a pattern (scalar, enum, value set,
# type and alias-name keys, at any depth): references list them and a rename edits them, with the
# using file open and closed; each rename applied re-validates with the findings it had, and a
# restarted server finds the same.
qelvok_test(pattern_key_uses_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pattern_key_uses_test.cpp
  DEPS qelvok_testsupport Boost::json)
