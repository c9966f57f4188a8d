# In-process tests of initialize (the log lines in order, the state it writes, the parent-mod
# checks) and of configuration changes (change test, stores, generation, messages).
qelvok_test(initialize_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/initialize_test.cpp
  DEPS qelvok_lsp)
