# qelvok_library(<component> SOURCES ... [DEPS ...])
#   One static library per component, target "qelvok_<component>", headers included as
#   "<component>/<file>.hpp" from src/.
function(qelvok_library component)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target qelvok_${component})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# The heavy headers most server sources (runtime, JSON-RPC, server) and their tests include.
set(QELVOK_SERVER_PCH_HEADERS
  <algorithm> <atomic> <chrono> <filesystem> <functional> <memory> <mutex> <optional>
  <shared_mutex> <string> <string_view> <unordered_map> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/json.hpp>
  <boost/unordered/unordered_flat_map.hpp> <boost/unordered/unordered_flat_set.hpp>
  <boost/url/parse.hpp>)

# The heavy headers of the end-to-end tests' client (tests/testsupport), which has no Asio.
set(QELVOK_CLIENT_PCH_HEADERS
  <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <vector>
  <boost/json.hpp>)

# qelvok_precompile(<target> HEADERS ...)
#   Precompiles the given heavy headers for <target>'s own sources. Off when the build sets
#   QELVOK_PRECOMPILE_HEADERS to OFF, and for a target that a unity build compiles as one batch:
#   that batch parses the headers once anyway, and building the precompiled header first only
#   adds its cost and a step the batch waits for.
function(qelvok_precompile target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(CMAKE_UNITY_BUILD AND NOT count GREATER CMAKE_UNITY_BUILD_BATCH_SIZE)
    return()
  endif()
  if(QELVOK_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
    if(CCACHE_PROGRAM)
      # Lets ccache see which precompiled header a source used.
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
endfunction()

# qelvok_test(<name> SOURCES ... [DEPS ...])
#   Adds a group of GoogleTest tests to its folder's one test binary, "qelvok_<folder>_tests",
#   which is created once the folder's CMakeLists.txt has been read. A source under src/ is not
#   compiled again: the binary links that component's library instead. <name> stays a build
#   target that builds the folder's binary. Tests are listed when ctest runs, not at build time,
#   and run from the source tree's root so that fixtures are found as tests/fixtures/...;
#   QELVOK_SOURCE_DIR and QELVOK_BINARY_DIR are also defined.
function(qelvok_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(sources "")
  set(deps ${ARG_DEPS})
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}/src"
      OUTPUT_VARIABLE relative)
    # The component is read by a match of its own first: a variable in a condition is expanded
    # before the condition runs, so the same condition cannot use what its MATCHES captures.
    set(component "")
    if(NOT relative MATCHES "^\\.\\." AND relative MATCHES "^([^/]+)/")
      set(component "${CMAKE_MATCH_1}")
    endif()
    if(component AND TARGET qelvok_${component})
      list(APPEND deps qelvok_${component})
    else()
      list(APPEND sources "${source}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY QELVOK_TEST_SOURCES ${sources})
  set_property(DIRECTORY APPEND PROPERTY QELVOK_TEST_DEPS ${deps})
  get_property(scheduled DIRECTORY PROPERTY QELVOK_TEST_BINARY_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY QELVOK_TEST_BINARY_SCHEDULED TRUE)
    cmake_language(DEFER CALL qelvok_test_binary)
  endif()
  qelvok_test_binary_name(binary)
  add_custom_target(${name})
  add_dependencies(${name} ${binary})
endfunction()

# The name of the current tests/ folder's binary.
function(qelvok_test_binary_name out)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  set(${out} qelvok_${folder}_tests PARENT_SCOPE)
endfunction()

# Creates the current folder's test binary from every qelvok_test group read in it; called at
# the end of the folder's CMakeLists.txt.
function(qelvok_test_binary)
  qelvok_test_binary_name(binary)
  get_property(sources DIRECTORY PROPERTY QELVOK_TEST_SOURCES)
  get_property(deps DIRECTORY PROPERTY QELVOK_TEST_DEPS)
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES deps)
  add_executable(${binary} ${sources})
  # A folder whose test files repeat helper names in their anonymous namespaces sets
  # QELVOK_TEST_FOLDER_UNITY to OFF: its sources are then compiled one by one in a unity build.
  if(DEFINED QELVOK_TEST_FOLDER_UNITY AND NOT QELVOK_TEST_FOLDER_UNITY)
    set_target_properties(${binary} PROPERTIES UNITY_BUILD OFF)
  endif()
  target_link_libraries(${binary} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  # Extra flags for the tests' own sources only (the libraries under test keep the build's flags).
  if(QELVOK_TEST_CODE_FLAGS)
    target_compile_options(${binary} PRIVATE ${QELVOK_TEST_CODE_FLAGS})
  endif()
  target_compile_definitions(${binary} PRIVATE QELVOK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QELVOK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The heavy headers are precompiled for a binary of more than one batch: for a binary compiled
  # as one translation unit, building the precompiled header costs more than it saves.
  list(LENGTH sources count)
  if(count GREATER 16)
    set(headers <gtest/gtest.h> <gmock/gmock.h>)
    set(server_headers FALSE)
    foreach(dep IN ITEMS qelvok_lsp qelvok_jsonrpc qelvok_runtime)
      if(dep IN_LIST deps)
        set(server_headers TRUE)
      endif()
    endforeach()
    if(server_headers)
      list(APPEND headers ${QELVOK_SERVER_PCH_HEADERS})
      # Asio's compiled parts (its error categories, which its headers name) live in the
      # runtime library: a binary whose sources all see the Asio headers links it.
      if(QELVOK_PRECOMPILE_HEADERS)
        target_link_libraries(${binary} PRIVATE qelvok_runtime)
      endif()
    elseif(qelvok_testsupport IN_LIST deps)
      # The end-to-end client speaks JSON to a server process: no Asio in these sources.
      list(APPEND headers ${QELVOK_CLIENT_PCH_HEADERS})
    endif()
    qelvok_precompile(${binary} HEADERS ${headers})
  endif()
  # One ctest test per GoogleTest suite, named "<folder>.<suite>", listed when ctest runs
  # (cmake/QelvokTestSuites.cmake): a test process of the sanitizer build costs a few tenths of a
  # CPU second to start and to check for leaks at exit, so a process per test cost minutes.
  get_target_property(emulator ${binary} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${binary}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(QELVOK_SUITES_EXECUTABLE [==[$<TARGET_FILE:${binary}>]==])
set(QELVOK_SUITES_EMULATOR [==[${emulator}]==])
set(QELVOK_SUITES_PREFIX [==[${folder}]==])
set(QELVOK_SUITES_WORKING_DIRECTORY [==[${PROJECT_SOURCE_DIR}]==])
set(QELVOK_SUITES_TIMEOUT 900)
set(QELVOK_SUITES_OUTPUT [==[${CMAKE_CURRENT_BINARY_DIR}/${binary}_suites.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/QelvokTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
