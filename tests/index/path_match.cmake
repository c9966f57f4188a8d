# The sources are compiled in directly so that these tests do not wait for the index library's
# other dependencies.
qelvok_test(index_path_match_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_match_test.cpp
          ${PROJECT_SOURCE_DIR}/src/index/path_match.cpp
  DEPS qelvok_support Boost::headers)
