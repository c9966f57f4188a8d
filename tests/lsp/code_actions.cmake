# Code actions against a server state: the create-localisation-key action's discovery cache.
qelvok_test(code_actions_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/create_loc_key_test.cpp
  DEPS qelvok_lsp)
