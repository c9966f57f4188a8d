# End-to-end tests of the navigation fallbacks that read a name from the text alone: they list and
# jump to no place of another entity, answer alike with the document open or closed, and a rename
# that cannot go on says why.
qelvok_test(fallbacks_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fallbacks_test.cpp
  DEPS qelvok_testsupport Boost::json)
