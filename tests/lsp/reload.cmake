# Unit tests of the rules reload (queued output, installs, the newest-reload rule, capped
# rules-file diagnostics), the rule-derived caches and index resets, and the setup report.
qelvok_test(rules_reload_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_reload_test.cpp
  DEPS qelvok_lsp)
qelvok_test(setup_report_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_report_test.cpp
  DEPS qelvok_lsp)
