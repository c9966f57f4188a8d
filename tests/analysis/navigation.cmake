# Navigation: line scanners, the rules' view of a cursor, structure of a text, symbols, which keys
# are calls in closed records and open trees, the places the fallbacks leave to their entities, and
# the values calls pass to parameters.
qelvok_test(analysis_navigation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_scanners_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_scope_context_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_structure_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_symbols_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_text_scan_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_key_guards_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_held_places_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/navigation_parameter_uses_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../validation/golden_runner.cpp
  DEPS qelvok_analysis fmt::fmt)
