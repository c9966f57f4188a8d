# End-to-end tests of where a rename's searches end a word, through the built qelvok-server binary:
# at Unicode white space (U+00A0, U+3000) as at a space, as the parser ends its tokens, in the
# search for values the rules cannot place and in the files the scan left unread.
qelvok_test(rename_word_ends_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rename_word_ends_test.cpp
  DEPS qelvok_testsupport Boost::json)
