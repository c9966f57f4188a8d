# In-process tests of the workspace notifications: document close (disk fall-back, pending
# validations, excluded documents, indexing under the name-key lock), file renames and
# workspace-folder changes, with the editor's side captured in memory.
qelvok_test(workspace_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_close_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/workspace_ops_test.cpp
  DEPS qelvok_lsp)
