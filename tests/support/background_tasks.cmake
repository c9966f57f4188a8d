# Tasks run at low priority on the data-parallel pool (a plain thread under ThreadSanitizer).
qelvok_test(support_background_tasks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/background_tasks_test.cpp
  DEPS qelvok_support)
