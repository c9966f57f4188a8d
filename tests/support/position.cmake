qelvok_test(support_position_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/position_units_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/line_text_test.cpp
  DEPS qelvok_support)
