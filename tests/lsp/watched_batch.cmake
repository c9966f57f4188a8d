# Watched-file changes applied in-process: refresh of changed files, removal of deleted files,
# deleted-folder expansion, renamed-file state and the watched batch.
qelvok_test(watched_batch_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watched_apply_test.cpp
  DEPS qelvok_lsp)
