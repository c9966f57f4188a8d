qelvok_test(info_workspace_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_info_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/references_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_filer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/extract_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/template_filer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/name_users_test.cpp
  DEPS qelvok_info)
