# Document synchronisation helpers: ordering, paths, access checks, the document store and the
# once-per-document notices. The sources under test are compiled in directly, so these tests do
# not depend on the rest of the server library being complete.
set(QELVOK_DOCS_SRC ${PROJECT_SOURCE_DIR}/src)
set(QELVOK_DOCS_PATH_SOURCES
  ${QELVOK_DOCS_SRC}/lsp/paths.cpp
  ${QELVOK_DOCS_SRC}/file_manager/extensions.cpp
  ${QELVOK_DOCS_SRC}/index/path_match.cpp)

qelvok_test(lsp_notification_ordering_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_ordering_test.cpp
          ${QELVOK_DOCS_SRC}/lsp/notification_ordering.cpp
  DEPS qelvok_runtime qelvok_support)

qelvok_test(lsp_paths_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp ${QELVOK_DOCS_PATH_SOURCES}
  DEPS qelvok_profiling qelvok_support Boost::url)

qelvok_test(lsp_access_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp
          ${QELVOK_DOCS_SRC}/lsp/access.cpp ${QELVOK_DOCS_PATH_SOURCES}
  DEPS qelvok_runtime qelvok_profiling qelvok_support Boost::url)

qelvok_test(lsp_document_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_store_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dependency_graph_test.cpp
          ${QELVOK_DOCS_SRC}/lsp/document_store.cpp
          ${QELVOK_DOCS_SRC}/lsp/dependency_graph.cpp
  DEPS qelvok_support Boost::headers)

qelvok_test(lsp_document_notices_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_notices_test.cpp
          ${QELVOK_DOCS_SRC}/lsp/document_notices.cpp
  DEPS qelvok_support Boost::headers)

# Trees on demand need the parser and the string table; added once both libraries exist.
if(TARGET qelvok_parser AND TARGET qelvok_string_table)
  qelvok_test(lsp_parsed_documents_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/parsed_documents_test.cpp
            ${QELVOK_DOCS_SRC}/lsp/parsed_documents.cpp
            ${QELVOK_DOCS_SRC}/lsp/document_store.cpp
            ${QELVOK_DOCS_SRC}/lsp/dependency_graph.cpp
    DEPS qelvok_parser qelvok_string_table qelvok_runtime qelvok_support Boost::headers)
endif()

if(TARGET qelvok_rules)
  qelvok_test(lsp_reference_target_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reference_target_test.cpp
            ${QELVOK_DOCS_SRC}/lsp/reference_target.cpp
    DEPS qelvok_rules qelvok_support)
endif()
