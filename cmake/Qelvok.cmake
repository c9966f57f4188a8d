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

# qelvok_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable registered with CTest. Tests run from the source tree's root so
#   that fixtures are found as tests/fixtures/...; QELVOK_SOURCE_DIR is also defined.
function(qelvok_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QELVOK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QELVOK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
