# Game identity, the scope registry and the scope engine.
qelvok_test(game_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/game_id_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scope_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scope_engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_from_rules_test.cpp
  DEPS qelvok_game qelvok_rules qelvok_string_table qelvok_profiling qelvok_support)
