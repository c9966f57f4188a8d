# End-to-end tests of completion through the built qelvok-server binary: the key and value sides
# of a script, localisation files, rules files, item resolve and the complete/filtered limit.
qelvok_test(completion_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_test.cpp
  DEPS qelvok_testsupport Boost::json)
