# The watched-file road up to the batch: intake and queueing, the debounce delay, requeue and
# retry, server-owned paths, workspace-relative paths, created-folder expansion and known-file
# upkeep, in-process on temporary workspaces.
qelvok_test(watched_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watched_test.cpp
  DEPS qelvok_lsp)
