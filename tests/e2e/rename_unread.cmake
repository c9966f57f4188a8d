# End-to-end tests of renames over files the scan left unread (script files over its 2 MiB cap):
# refused while such a file may use an old name, included once the file is open; and of the
# scripted-variable rename across every file that writes the variable.
qelvok_test(rename_unread_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_unread_test.cpp
  DEPS qelvok_testsupport Boost::json)
