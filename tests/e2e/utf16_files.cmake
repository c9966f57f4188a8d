# End-to-end tests of UTF-16 script files through the built qelvok-server binary: the modder is
# told about each once, renames search them in their UTF-8 form, and a file re-saved as UTF-16 on
# disk loses its definitions at once, as after a restart.
qelvok_test(utf16_files_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf16_files_test.cpp
  DEPS qelvok_testsupport Boost::json)
