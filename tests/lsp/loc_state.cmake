# The workspace localisation state: discovery of localisation files, loading under budgets, the
# parent-mod and base-game bundles with their caches, the rebuild and the key corpus; the
# base-game tables a rebuild starts from.
qelvok_test(loc_state_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loc_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loc_base_game_tables_test.cpp
  DEPS qelvok_lsp)
