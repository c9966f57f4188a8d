# End-to-end tests of open documents whose text begins with a byte-order mark: rename, navigation
# and formatting answer positions and edits counted with the mark, as the editor's buffer holds it.
qelvok_test(marked_documents_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/marked_documents_test.cpp
  DEPS qelvok_testsupport Boost::json)
