# End-to-end tests of an entity rename applied as a client applies it: the documents re-validate
# without new findings; and an indexed use the text no longer shows refuses the rename.
qelvok_test(rename_apply_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_apply_test.cpp
  DEPS qelvok_testsupport Boost::json)
