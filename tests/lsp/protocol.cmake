# Decoding of protocol parameters and the binder that logs bad ones; ranged content changes
# applied to a document's text.
qelvok_test(protocol_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp ${CMAKE_CURRENT_LIST_DIR}/content_changes_test.cpp
  DEPS qelvok_lsp)
