# Answers written as JSON text directly: the code action answer, the outline, location lists,
# the semantic-token answer, the formatting edits (and their conversion), the sorted JSON text of
# values the editor sent, and the line-start view positions are converted through.
qelvok_test(answer_text_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_action_answer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/document_symbols_json_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format_edits_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/line_starts_view_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/locations_json_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/semantic_tokens_json_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sorted_json_text_test.cpp
  DEPS qelvok_lsp)
