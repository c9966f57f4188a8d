# Unit tests of the server frame: request boundary, notification hand-off, state stand-in,
# lifecycle handlers, protocol forms and the version line.
qelvok_test(frame_lsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp
  DEPS qelvok_lsp)
