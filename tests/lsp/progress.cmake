# Command progress and cancellation, the end of a scan run's loading bar, and the baseline
# status notification, in-process against a capturing client.
qelvok_test(command_progress_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_progress_test.cpp
  DEPS qelvok_lsp)
