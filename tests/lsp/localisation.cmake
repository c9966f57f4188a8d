# Open localisation documents inside the server: key registration, runs that are no longer
# current, the store's cache and the keys of tracked files reaching scripts.
qelvok_test(localisation_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/localisation_document_test.cpp
  DEPS qelvok_lsp)
