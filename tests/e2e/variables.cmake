# End-to-end tests of scripted variables ('@name'): the rename across files in every letter case,
# refused onto a known name, never two edits over one range; definition, references, highlight
# and hover answering the places the rename edits, from the bare name inside '@[ ]' too; an inline
# expression ended by a comment mark; hover answering null where it has nothing to show.
qelvok_test(variables_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variables_test.cpp
  DEPS qelvok_testsupport Boost::json)
