# Runs at ctest time (a TEST_INCLUDE_FILES script): lists the tests of one GoogleTest program and registers
# one ctest entry per test suite, named after the suite and running "<suite>.*".
#
# One process per suite instead of one per test: each sanitized test program spends over a CPU-second
# loading and relocating the SDK before its first test, which across a thousand tests was a third of the
# test run on a two-core machine. Tests of one suite share a fixture and ran together in development, so
# grouping them costs no isolation that the suites rely on.
#
# Inputs: VANYX_SUITES_EXE (the program), VANYX_SUITES_TIMEOUT (seconds per suite), VANYX_SUITES_WORKDIR (the
# working directory; reports go to its gtest-reports/).
if(NOT EXISTS "${VANYX_SUITES_EXE}")
  get_filename_component(program "${VANYX_SUITES_EXE}" NAME)
  add_test(${program}.NOT_BUILT sh -c "echo 'not built:' \"$0\"; exit 1" "${VANYX_SUITES_EXE}")
  return()
endif()
execute_process(COMMAND "${VANYX_SUITES_EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${VANYX_SUITES_WORKDIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status EQUAL 0)
  # An entry that fails with the listing's own output, so a program that cannot start fails the run.
  get_filename_component(program "${VANYX_SUITES_EXE}" NAME)
  add_test(${program}.LISTING_FAILED sh -c "\"$0\" --gtest_list_tests; exit 1" "${VANYX_SUITES_EXE}")
  return()
endif()

string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in column one ("Suite.", "Prefix/Suite.", "Suite/0.  # TypeParam = int"); test lines
  # are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "(^|/)DISABLED_")
      # Suite names are unique across the programs today; should two programs share one, the second entry
      # carries its program's name rather than breaking the whole test list.
      set(entry "${suite}")
      list(FIND VANYX_SUITES_REGISTERED "${entry}" seen)
      if(NOT seen EQUAL -1)
        get_filename_component(program "${VANYX_SUITES_EXE}" NAME)
        set(entry "${program}.${suite}")
      endif()
      list(APPEND VANYX_SUITES_REGISTERED "${entry}")
      add_test("${entry}" "${VANYX_SUITES_EXE}" "--gtest_filter=${suite}.*")
      # Each entry writes its own XML report, from which the test script counts GoogleTest's tests.
      string(REPLACE "/" "_" report "${entry}")
      set_tests_properties("${entry}" PROPERTIES TIMEOUT ${VANYX_SUITES_TIMEOUT}
        WORKING_DIRECTORY "${VANYX_SUITES_WORKDIR}"
        ENVIRONMENT "GTEST_OUTPUT=xml:${VANYX_SUITES_WORKDIR}/gtest-reports/${report}.xml")
    endif()
  endif()
endforeach()
