# End-to-end tests of the document pipeline through the built qelvok-server binary: findings of
# an opened script in order, kinds of documents, dependents revalidated after an edit, the
# debounce of a burst of changes and the injected validation panic.
qelvok_test(pipeline_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
  DEPS qelvok_testsupport Boost::json)
