# vanyx_add_test_suite(<folder>): one GoogleTest executable for everything in tests/<folder>/ (recursively),
# registered with ctest.
function(vanyx_add_test_suite folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(name "${folder}_tests")
  add_executable(${name} ${sources} "${CMAKE_CURRENT_SOURCE_DIR}/test_main.cpp")
  target_link_libraries(${name} PRIVATE vanyxsdk vanyx_testbed vanyx_deps_private GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}")
  vanyx_set_warnings(${name})
  # Every suite compiles with the same flags, so all share the first suite's precompiled header: one file of
  # some 140 MB in a sanitized build instead of one per suite.
  get_property(pch_owner GLOBAL PROPERTY VANYX_TEST_PCH_OWNER)
  if(pch_owner)
    target_precompile_headers(${name} REUSE_FROM ${pch_owner})
  else()
    target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch.h" <gtest/gtest.h>)
    set_property(GLOBAL PROPERTY VANYX_TEST_PCH_OWNER ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
endfunction()
