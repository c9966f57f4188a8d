# End-to-end tests of watched-file changes through the built qelvok-server binary: the debounce,
# the retry of a failed batch, dropped localisation files and the diagnostics baseline file.
qelvok_test(watched_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watched_test.cpp
  DEPS qelvok_testsupport Boost::json)
