# End-to-end tests of the initialized notification through the built qelvok-server binary: the
# announcement, the watched-files registration (answered and refused) and the delivery of the
# rules output queued during initialize.
qelvok_test(initialized_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/initialized_test.cpp
  DEPS qelvok_testsupport Boost::json)
