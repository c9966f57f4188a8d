qelvok_test(index_type_index_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/type_index_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/type_index_names_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/type_index_query_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/known_files_variables_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/collect_entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cow_table_test.cpp
  DEPS qelvok_index)
