# The localisation text table and key-location index (order, dead entries, sweeps, renames, the
# collection from parsed files, the updates of the document validation pipeline) and the features
# that read them: localised inlay titles and the target file of a new key.
qelvok_test(loc_tables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loc_tables_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loc_tables_pipeline_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loc_features_test.cpp
  DEPS qelvok_lsp)
