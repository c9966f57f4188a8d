# The data-parallel helpers (oneTBB, or plain threads under ThreadSanitizer).
qelvok_test(support_parallel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parallel_test.cpp
  DEPS qelvok_support)
