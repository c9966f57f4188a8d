# Run by ctest (through a test-include file that qelvok_test_binary writes), not at configure
# time: lists the test binary's GoogleTest suites and adds one ctest test per suite, which runs
# every test of that suite in one process. A test process under the sanitizers costs a few tenths
# of a CPU second just to start and to check for leaks at its end, so one process per suite
# instead of one per test saves minutes of CPU on a clean run; gtest still names each failing
# test in the output, and the process exits non-zero when any of them fails.
#
# Inputs (set by the include file): QELVOK_SUITES_EXECUTABLE, QELVOK_SUITES_EMULATOR (may be
# empty), QELVOK_SUITES_PREFIX (the test folder, prefixed to every suite's name),
# QELVOK_SUITES_WORKING_DIRECTORY, QELVOK_SUITES_TIMEOUT and QELVOK_SUITES_OUTPUT (the ctest file
# written here, reused while it is newer than the binary).

if(NOT EXISTS "${QELVOK_SUITES_EXECUTABLE}")
  # Shows as a failing test rather than as nothing to run.
  add_test("${QELVOK_SUITES_PREFIX}.NOT_BUILT" "${QELVOK_SUITES_EXECUTABLE}")
  return()
endif()

if(NOT EXISTS "${QELVOK_SUITES_OUTPUT}" OR
   "${QELVOK_SUITES_EXECUTABLE}" IS_NEWER_THAN "${QELVOK_SUITES_OUTPUT}")
  execute_process(
    COMMAND ${QELVOK_SUITES_EMULATOR} "${QELVOK_SUITES_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${QELVOK_SUITES_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${QELVOK_SUITES_EXECUTABLE} failed (${listed}):\n"
                        "${listing}\n${listing_errors}")
  endif()
  set(script "")
  set(count 0)
  set(emulator "")
  if(QELVOK_SUITES_EMULATOR)
    set(emulator "[==[${QELVOK_SUITES_EMULATOR}]==] ")
  endif()
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a full stop, perhaps followed by a "# TypeParam = …"
    # comment; its tests follow, indented.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      set(name "${QELVOK_SUITES_PREFIX}.${suite}")
      string(APPEND script
        "add_test([==[${name}]==] ${emulator}[==[${QELVOK_SUITES_EXECUTABLE}]==] "
        "[==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY "
        "[==[${QELVOK_SUITES_WORKING_DIRECTORY}]==] TIMEOUT ${QELVOK_SUITES_TIMEOUT})\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "No test suite found in ${QELVOK_SUITES_EXECUTABLE}:\n${listing}")
  endif()
  file(WRITE "${QELVOK_SUITES_OUTPUT}" "${script}")
endif()
include("${QELVOK_SUITES_OUTPUT}")
