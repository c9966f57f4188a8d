# The upkeep around validation in-process: superseded dependents sweeps, the inline-script
# registry refreshed for open documents, and the scan's inline-script collection.
qelvok_test(pipeline_upkeep_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_upkeep_test.cpp
  DEPS qelvok_lsp)
