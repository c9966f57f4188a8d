# The glob language of file discovery and document filtering, and the ignore predicates.
qelvok_test(glob_file_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glob_test.cpp
  DEPS qelvok_file_manager)
