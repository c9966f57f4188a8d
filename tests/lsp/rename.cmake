# The rename guard: captured document versions, the assembly of the workspace edit and the
# edit-target check.
qelvok_test(lsp_rename_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_guard_test.cpp
  DEPS qelvok_lsp Boost::json)
