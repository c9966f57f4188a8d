# End-to-end tests of initialize and configuration changes through the built qelvok-server
# binary: the exact initialize answer, position-encoding negotiation, and the warnings of
# configuration changes.
qelvok_test(initialize_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/initialize_test.cpp
  DEPS qelvok_testsupport Boost::json)
