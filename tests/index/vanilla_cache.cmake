qelvok_test(index_vanilla_cache_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vanilla_cache_test.cpp
  DEPS qelvok_index PkgConfig::ZSTD)
