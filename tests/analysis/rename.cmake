# Rename: name ranges, @constant occurrences, edit merge, replacement names, the rename plan, the
# values a rename cannot place.
qelvok_test(analysis_rename_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_edits_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rename_unplaced_values_test.cpp
  DEPS qelvok_analysis)
qelvok_test(analysis_rename_entity_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_entity_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../validation/golden_runner.cpp
  DEPS qelvok_analysis fmt::fmt)
# Localisation-key rename: coupled plans of script documents, the search to its fixpoint, the key
# family, the new-key and entity checks, localisation-file edits.
qelvok_test(analysis_rename_loc_key_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_loc_key_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../validation/golden_runner.cpp
  DEPS qelvok_analysis fmt::fmt)
