# The workspace scan's entry and guard, environment switches, publication state and re-index
# pass, in-process against a capturing client.
qelvok_test(scan_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_test.cpp
  DEPS qelvok_lsp)
