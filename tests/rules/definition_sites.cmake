# Definition sites of rules files, for go to definition in rules files.
qelvok_test(rules_definition_sites_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/definition_sites_test.cpp
  DEPS qelvok_rules)
