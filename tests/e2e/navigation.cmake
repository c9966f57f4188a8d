# End-to-end tests of navigation through the built qelvok-server binary: definition, the three
# reference strategies with the change check, document symbols, folding and workspace symbols.
qelvok_test(navigation_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_test.cpp
  DEPS qelvok_testsupport Boost::json)
