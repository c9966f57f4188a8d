# End-to-end tests of the colour requests and of hover in a localisation file through the built
# qelvok-server binary.
qelvok_test(colours_loc_hover_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/colours_loc_hover_test.cpp
  DEPS qelvok_testsupport Boost::json)
