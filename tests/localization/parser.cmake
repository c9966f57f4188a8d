# The localisation readers: the value mini-language, the YAML-like parser, CSV documents, the
# format choice, the header probe and the file-name rules.
qelvok_test(localization_parser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loc_string_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/yaml_parser_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/corpus_test.cpp
  DEPS qelvok_localization)

# The index (its merges and key lists too), the file, entry and command checks, and the loading
# pipeline.
qelvok_test(localization_checks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/index_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/checks_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/index_merge_test.cpp
  DEPS qelvok_localization)
