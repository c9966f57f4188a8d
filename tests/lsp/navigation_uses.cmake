# Where navigation finds an entity's uses and what the cursor names: open documents from their
# current trees (parsed on demand), closed files from the workspace info, definitions by name.
qelvok_test(navigation_uses_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_uses_test.cpp
  DEPS qelvok_lsp)
