# The entity graph's queries against a server state: use sites from open documents and the index.
qelvok_test(graph_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/graph_use_sites_test.cpp
  DEPS qelvok_lsp)
