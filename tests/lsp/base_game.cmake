# Base-game indexing against a small fake install (cache miss, write, reload, stale identity,
# missing rules, detection) and the file-indexing pass that merges the installed base game.
qelvok_test(base_game_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_game_test.cpp
  DEPS qelvok_lsp)
