# Diagnostics on their way to the editor: conversion, the fix payload, document lines and the
# baseline file.
qelvok_test(diagnostics_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostic_conversion_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/payload_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/baseline_file_test.cpp
  DEPS qelvok_lsp)
