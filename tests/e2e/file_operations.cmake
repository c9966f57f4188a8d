# End-to-end tests of file operations and exclusions that drop a defining file, through the built
# qelvok-server binary: moving it out of the workspace or between folders in the editor's order
# (didRenameFiles, then the watched events) and excluding its open buffer refresh references,
# rename and the closed users' findings as a restart gives them; so do the roads back (an exclusion
# undone by either ignore setting, an open or closed defining file moved back into the workspace,
# the rename and the close and open in either order).
qelvok_test(file_operations_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_operations_test.cpp
  DEPS qelvok_testsupport Boost::json)
