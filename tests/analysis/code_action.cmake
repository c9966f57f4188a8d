# Code actions and the entity graph computed from plain inputs: fix-all planning, the action
# filters, localisation key texts and stubs, the graph build.
qelvok_test(code_action_analysis_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_action_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/graph_test.cpp
  DEPS qelvok_analysis qelvok_testsupport)
