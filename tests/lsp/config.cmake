# Configuration pieces that need no server frame: UI locale and texts, the diagnostic message
# catalogue, the settings readers, authorised roots, the cache directory and game-install
# detection. The sources under test are compiled in directly, so these tests do not depend on
# the rest of the server library being complete.
set(QELVOK_CONFIG_SRC ${PROJECT_SOURCE_DIR}/src)
set(QELVOK_CONFIG_PATH_SOURCES
  ${QELVOK_CONFIG_SRC}/lsp/paths.cpp
  ${QELVOK_CONFIG_SRC}/file_manager/extensions.cpp
  ${QELVOK_CONFIG_SRC}/index/path_match.cpp)

qelvok_test(lsp_config_i18n_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_i18n_test.cpp
          ${QELVOK_CONFIG_SRC}/lsp/locale.cpp
          ${QELVOK_CONFIG_SRC}/lsp/doc_links.cpp
  DEPS qelvok_support)

qelvok_test(lsp_config_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_settings_test.cpp
          ${QELVOK_CONFIG_SRC}/lsp/settings.cpp
          ${QELVOK_CONFIG_SRC}/lsp/settings_language.cpp
          ${QELVOK_CONFIG_PATH_SOURCES}
  DEPS qelvok_profiling qelvok_support Boost::json Boost::url)

qelvok_test(lsp_config_roots_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_roots_test.cpp
          ${QELVOK_CONFIG_SRC}/lsp/authorised_roots.cpp
          ${QELVOK_CONFIG_SRC}/lsp/cache_dir.cpp
          ${QELVOK_CONFIG_SRC}/lsp/game_install.cpp
  DEPS qelvok_support Boost::json)
