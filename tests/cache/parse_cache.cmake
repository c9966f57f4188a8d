qelvok_test(cache_parse_cache_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/workspace_test.cpp
  DEPS qelvok_cache PkgConfig::ZSTD)
