# The texts navigation reads: the budgeted document sweep and the disk phase of text snapshots;
# the localisation-key declarations of find references.
qelvok_test(lsp_navigation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loc_key_declarations_test.cpp
  DEPS qelvok_lsp)
