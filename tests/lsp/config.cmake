# Configuration pieces that need no server frame: UI locale and texts, the diagnostic message
# catalogue, the settings readers, authorised roots, the cache directory and game-install
# detection.
qelvok_test(lsp_config_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_i18n_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/config_settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/config_roots_test.cpp
  DEPS qelvok_lsp)
