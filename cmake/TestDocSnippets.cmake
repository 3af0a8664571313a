# Compiles the guides' host code against an installed SDK, as a host copying it would, and runs the README's
# quick start against the demo world: every C++ block of README.md and docs/*.md (```cpp host=NAME, extracted
# by scripts/doc_snippets.py) inside the harness of tests/doc_snippets/, with -Wall -Wextra -Wpedantic
# -Werror. Unused parameters are allowed: a guide's callbacks leave their bodies to the reader.
# Run with -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR=, and -DCXX_COMPILER= and -DSANITIZER_LINK_FLAGS= as
# cmake/TestInstalledPackage.cmake takes them.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
if(NOT CXX_COMPILER)
  set(CXX_COMPILER c++)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
run("${Python3_EXECUTABLE}" "${SOURCE_DIR}/scripts/doc_snippets.py" "${SOURCE_DIR}" "${WORK_DIR}/snippets"
    "${SOURCE_DIR}/tests/doc_snippets/harness.cpp")
# A sanitized build tree's library needs its runtime in the host's link (cmake/TestInstalledPackage.cmake).
set(ENV{ASAN_OPTIONS} "detect_leaks=0:$ENV{ASAN_OPTIONS}")
# No debug information: what is checked is that the code compiles, links and runs (a quarter of the test's time).
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/doc_snippets" -B "${WORK_DIR}/build" -G Ninja
    -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZER_LINK_FLAGS}" "-DSNIPPET_DIR=${WORK_DIR}/snippets")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
message(STATUS "the guides' host code compiles and links against the installed package")

# The quick start's block names its bundle id (com.example.host): the demo world is told the app whose image
# the installed tool makes for it, and the harness runs the block where my-resources is the world's resources.
set(run_dir "${WORK_DIR}/run")
set(image "${WORK_DIR}/image/VanyxSmartCryption/v_s.bmp")
file(MAKE_DIRECTORY "${WORK_DIR}/image/VanyxSmartCryption")
set(ENV{VANYX_APP_SECRET} "doc-snippets-app-secret")
run("${prefix}/bin/vanyx-credential-image" --app-key docsnippetskey --bundle-id com.example.host --out "${image}")
set(ENV{VANYX_SNIPPET_RUN_DIR} "${run_dir}")
execute_process(COMMAND "${SOURCE_DIR}/scripts/demo.sh" --build-dir "${BUILD_DIR}" --no-build
                        --app-key docsnippetskey --bundle-id com.example.host --image "${image}"
                        --host "${WORK_DIR}/build/vanyx-doc-snippets"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "the quick start's sign-in: signed in")
  message(FATAL_ERROR "the README's quick start does not sign in to the demo world (${rc}):\n${out}\n${err}")
endif()
message(STATUS "the README's quick start signs in to the demo world")
file(REMOVE_RECURSE "${WORK_DIR}")
