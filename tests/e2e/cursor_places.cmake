# End-to-end tests of where the cursor stands and where a definition lands: positions on no token,
# a line that ends in a comment, an event id under a block the rules do not describe, and a
# localisation key written between double quotes.
qelvok_test(cursor_places_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursor_places_test.cpp
  DEPS qelvok_testsupport Boost::json)
