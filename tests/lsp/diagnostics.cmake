# Diagnostics on their way to the editor: conversion, the fix payload, document lines, the
# baseline file, and publishing with the baseline's reload, suppression and capture.
qelvok_test(diagnostics_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostic_conversion_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/payload_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/baseline_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/publish_test.cpp
  DEPS qelvok_lsp)
