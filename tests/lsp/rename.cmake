# The rename guard: captured document versions, the assembly of the workspace edit and the
# edit-target check.
qelvok_test(lsp_rename_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_guard_test.cpp
  DEPS qelvok_lsp Boost::json)
# Renames against a server state over a small mod on disk: entity refusals, definitions from
# unsaved texts, localisation keys in any letter case, keys only the base game defines.
qelvok_test(lsp_rename_workspace_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_workspace_test.cpp
  DEPS qelvok_lsp)
