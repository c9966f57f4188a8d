# End-to-end tests of closing documents through the built qelvok-server binary: a closed file
# keeps the findings of its disk text (localisation files with the ranges an open gives, in UTF-16
# and UTF-32), workspace-wide diagnostics off clears them, and a closed script over the scan's
# size cap contributes to references no more than at start.
qelvok_test(close_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/close_test.cpp
  DEPS qelvok_testsupport Boost::json)
