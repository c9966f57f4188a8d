# The workspace scan's entry and guard, environment switches, publication state and re-index
# pass, in-process against a capturing client.
qelvok_test(scan_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_test.cpp
  DEPS qelvok_lsp)

# The apply loop's deferred name-template references, on a cancelled loop.
qelvok_test(scan_apply_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_apply_test.cpp
  DEPS qelvok_lsp)
