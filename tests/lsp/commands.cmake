# The workspace commands' pieces that need no server: command selection, the cache purge and the
# sorted JSON of command answers.
qelvok_test(commands_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  DEPS qelvok_lsp)
