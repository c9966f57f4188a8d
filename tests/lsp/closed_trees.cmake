# The trees of closed files that cursor readings keep: metadata checks, the bound, drops.
qelvok_test(lsp_closed_trees_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/closed_trees_test.cpp
  DEPS qelvok_lsp)
