# Command progress and cancellation, the end of a scan run's loading bar, and the baseline
# status notification, in-process against a capturing client.
qelvok_test(command_progress_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_progress_test.cpp
  DEPS qelvok_lsp)

# The loading bar with its work-done mirror and the phase sampler, in-process.
qelvok_test(loading_bar_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loading_bar_test.cpp
  DEPS qelvok_lsp)

# The named-task runner and the background re-index loop, in-process.
qelvok_test(reindex_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reindex_test.cpp
  DEPS qelvok_lsp)
