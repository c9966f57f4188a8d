# Rename: name ranges, @constant occurrences, edit merge, replacement names, the rename plan.
qelvok_test(analysis_rename_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_edits_test.cpp
  DEPS qelvok_analysis)
qelvok_test(analysis_rename_entity_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_entity_text_test.cpp
  DEPS qelvok_analysis)
