# End-to-end tests of the document features through the built qelvok-server binary: semantic
# tokens with their cache, hover, inlay hints and document links.
qelvok_test(doc_features_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/doc_features_test.cpp
  DEPS qelvok_testsupport Boost::json)
