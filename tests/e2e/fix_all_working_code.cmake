# End-to-end tests of fix-all over code that works: the removals a fix-all leaves to the quick fix
# at the cursor, applied and checked after a restart.
qelvok_test(fix_all_working_code_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fix_all_working_code_test.cpp
  DEPS qelvok_testsupport Boost::json)
