# End-to-end tests of what the cursor names: prepareRename and rename answering from one decision,
# a cursor right after a carriage return left alone inside a line, and a use through a name
# template whose alias takes a value naming the instance in the middle of its key.
qelvok_test(cursor_target_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursor_target_test.cpp
  DEPS qelvok_testsupport Boost::json)
