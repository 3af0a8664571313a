# Installs the built SDK into a scratch prefix, then builds the example against it twice, as hosts do: through
# find_package(vanyxsdk) and through pkg-config. Run with -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR=.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/cmake-build" -G Ninja
    -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
if(NOT EXISTS "${WORK_DIR}/cmake-build/vanyx-example")
  message(FATAL_ERROR "the example was not built against the installed package")
endif()

# pkg-config: compile and link the same sources with the flags the installed .pc file gives.
file(GLOB libdirs "${prefix}/lib*")
set(pc_path "")
foreach(dir IN LISTS libdirs)
  string(APPEND pc_path "${dir}/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_PATH} "${pc_path}$ENV{PKG_CONFIG_PATH}")
execute_process(COMMAND pkg-config --cflags --libs vanyxsdk RESULT_VARIABLE rc OUTPUT_VARIABLE flags
                ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the installed vanyxsdk: ${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(GLOB sources "${SOURCE_DIR}/examples/*.cpp")
run(c++ -std=c++20 ${sources} -o "${WORK_DIR}/vanyx-example-pkgconfig" ${flags})
message(STATUS "the installed package builds the example (CMake package and pkg-config)")
# The scratch install holds a full copy of the library; nothing needs it once the builds passed.
file(REMOVE_RECURSE "${WORK_DIR}")
