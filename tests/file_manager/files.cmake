# Scan settings, walks, root classification, mods folders, descriptors and capped reading.
qelvok_test(file_manager_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/walk_test.cpp
  DEPS qelvok_file_manager)
qelvok_test(file_manager_driver_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
  DEPS qelvok_file_manager)
