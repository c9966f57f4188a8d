# Unit tests of document synchronisation in-process: the open, change and save bodies against
# the store's limits and the once-per-document notices, validation scheduling and its debounce,
# parsed documents through the state, client refresh requests.
qelvok_test(handlers_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handlers_test.cpp
  DEPS qelvok_lsp)
