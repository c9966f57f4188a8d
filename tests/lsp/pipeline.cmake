# The document pipeline in-process: retracting a file from the indexes and the dependents sweep's
# one snapshot of settings and rules; the work done ahead of a validation during a change's pause.
qelvok_test(pipeline_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/retraction_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dependents_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/parse_ahead_test.cpp
  DEPS qelvok_lsp)
