# Decoding of protocol parameters and the binder that logs bad ones.
qelvok_test(protocol_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp
  DEPS qelvok_lsp)
