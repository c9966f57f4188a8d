# The sources are compiled in directly so that these tests do not wait for the file manager's
# other dependencies.
qelvok_test(file_manager_decode_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
          ${PROJECT_SOURCE_DIR}/src/file_manager/extensions.cpp
  DEPS qelvok_support)
