# When the server restarts itself with huge pages for its heap.
qelvok_test(support_heap_pages_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_pages_test.cpp
  DEPS qelvok_support)
