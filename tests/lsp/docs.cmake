# Document synchronisation helpers: ordering, paths, access checks, the document store, the
# once-per-document notices, trees on demand, reference targets and the open-document graph, and
# formatter edits in LSP positions.
qelvok_test(lsp_docs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_ordering_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/document_store_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dependency_graph_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/open_document_graph_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/document_notices_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/parsed_documents_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reference_target_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format_edits_test.cpp
  DEPS qelvok_lsp)
