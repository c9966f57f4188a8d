# State bookkeeping checked directly against the server state.
qelvok_test(state_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
  DEPS qelvok_lsp)
