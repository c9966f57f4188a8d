# Whole workspace scans in-process: what the phases leave in the server state (template
# references to the base game, the server's own files, the localisation signature, the usage
# registry, the baseline's records) and the profile report's counts.
qelvok_test(scan_phases_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_phases_test.cpp
  DEPS qelvok_lsp)
