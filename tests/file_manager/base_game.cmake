# The base game's scripts merged all or nothing through the parse cache, and its payload lists.
qelvok_test(file_manager_base_game_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_game_test.cpp
  DEPS qelvok_file_manager qelvok_info)
