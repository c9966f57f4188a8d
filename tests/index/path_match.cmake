# Matching of file paths against the rules' path options.
qelvok_test(index_path_match_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_match_test.cpp
  DEPS qelvok_index)
