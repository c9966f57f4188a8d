qelvok_test(analysis_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/script_validation_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/index_update_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/localisation_document_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scan_files_test.cpp
  DEPS qelvok_analysis qelvok_cache)
# Completion: the builders, the filter and limit, rules-file and localisation completion.
qelvok_test(analysis_completion_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_filter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/completion_builders_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/completion_support_test.cpp
  DEPS qelvok_analysis)

# Document features: semantic tokens, hover, inlay hints.
qelvok_test(doc_features_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/semantic_tokens_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hover_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/inlay_hints_test.cpp
  DEPS qelvok_analysis)
