# Installs the built SDK into a scratch prefix and uses it as a host would:
#  - the package carries no sanitizer flags, ships the credential image tool and puts only vanyxsdk/ below
#    include/;
#  - a shared library is libvanyxsdk.so.<version> with the soname libvanyxsdk.so.<major> and the usual links;
#  - no installed header includes a private library's header, and neither package names the private
#    libraries to a shared library's host: pkg-config answers with only the SDK's own .pc file and those of
#    its public libraries (fmt, nlohmann_json) to be found, and the CMake package looks for none of them and
#    names no library file by its absolute path; a static archive's host gets the private libraries' link
#    flags (`pkg-config --static`, the CMake package's link libraries) and none of their include paths;
#  - the examples build through find_package(vanyxsdk) and the minimal host through pkg-config, with
#    -Wall -Wextra -Wpedantic -Werror and no sanitizer flags, and the minimal host runs against the demo world;
#  - after the prefix is moved elsewhere, the library still finds its resource files (relative to itself), and
#    the pkg-config host installed in the prefix's bin/ still runs (its rpath is relative to itself);
#  - a host built with AddressSanitizer that returns from main with work in flight exits with status 0.
# Run with -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR=, and -DCXX_COMPILER= (the compiler that built the library;
# the default c++ otherwise) and -DSANITIZER_LINK_FLAGS= (the sanitizer runtime a sanitized build tree's
# library needs) as the build tree gives them.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(strict_flags -Wall -Wextra -Wpedantic -Werror)
if(NOT CXX_COMPILER)
  set(CXX_COMPILER c++)
endif()
separate_arguments(sanitizer_link_flags UNIX_COMMAND "${SANITIZER_LINK_FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

# Runs a host program against a fresh demo world (scripts/demo.sh starts and stops it); extra arguments go
# to the script before --host (a host's own app).
function(run_against_demo_world program)
  run("${SOURCE_DIR}/scripts/demo.sh" --build-dir "${BUILD_DIR}" --no-build ${ARGN} --host "${program}")
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# What a host gets: no sanitizer flags, the tool, one prefixed header folder.
file(GLOB_RECURSE package_files "${prefix}/lib*/cmake/*.cmake" "${prefix}/lib*/pkgconfig/*.pc")
foreach(file IN LISTS package_files)
  file(STRINGS "${file}" sanitizer_lines REGEX "-fsanitize")
  if(sanitizer_lines)
    message(FATAL_ERROR "${file} passes sanitizer flags to hosts: ${sanitizer_lines}")
  endif()
endforeach()
if(NOT EXISTS "${prefix}/bin/vanyx-credential-image")
  message(FATAL_ERROR "the credential image tool is not installed")
endif()
file(GLOB include_entries RELATIVE "${prefix}/include" "${prefix}/include/*")
if(NOT include_entries STREQUAL "vanyxsdk")
  message(FATAL_ERROR "include/ should hold vanyxsdk/ only, holds: ${include_entries}")
endif()

# No installed header reads a private library's header: a host compiles with the SDK's headers alone.
file(GLOB_RECURSE installed_header_files "${prefix}/include/*.h")
foreach(header IN LISTS installed_header_files)
  file(STRINGS "${header}" private_includes
       REGEX "#include <(openssl/|zlib\\.h|curl/|glib|gio/|libsecret/|systemd/|mbedtls/|asio)")
  if(private_includes)
    message(FATAL_ERROR "${header} includes a private library's header: ${private_includes}")
  endif()
endforeach()

# A shared library as a Debian one: the real file, the soname link and the development link.
file(GLOB shared_library "${prefix}/lib*/libvanyxsdk.so")
if(shared_library)
  get_filename_component(libdir "${shared_library}" DIRECTORY)
  string(REGEX MATCH "^[0-9]+" soversion "${PACKAGE_VERSION}")
  file(READ_SYMLINK "${libdir}/libvanyxsdk.so" dev_link)
  file(READ_SYMLINK "${libdir}/libvanyxsdk.so.${soversion}" soname_link)
  if(NOT dev_link STREQUAL "libvanyxsdk.so.${soversion}" OR NOT soname_link STREQUAL "libvanyxsdk.so.${PACKAGE_VERSION}"
     OR NOT EXISTS "${libdir}/libvanyxsdk.so.${PACKAGE_VERSION}")
    message(FATAL_ERROR "the library's links are not libvanyxsdk.so -> .so.${soversion} -> .so.${PACKAGE_VERSION}: "
                        "${dev_link}, ${soname_link}")
  endif()
  find_program(READELF_PROGRAM readelf REQUIRED)
  execute_process(COMMAND "${READELF_PROGRAM}" -d "${libdir}/libvanyxsdk.so.${PACKAGE_VERSION}" OUTPUT_VARIABLE dynamic)
  string(FIND "${dynamic}" "Library soname: [libvanyxsdk.so.${soversion}]" soname_at)
  if(soname_at EQUAL -1)
    message(FATAL_ERROR "the library's soname is not libvanyxsdk.so.${soversion}:\n${dynamic}")
  endif()
  # The CMake package of a shared library: no private library looked for, no library file named by path.
  file(GLOB package_cmake_files "${libdir}/cmake/vanyxsdk/*.cmake")
  foreach(file IN LISTS package_cmake_files)
    file(STRINGS "${file}" private_lines REGEX "find_dependency\\((OpenSSL|ZLIB|CURL)|OpenSSL::|ZLIB::|CURL::|[\";]/[^;\"]*\\.so")
    if(private_lines)
      message(FATAL_ERROR "${file} hands a host the SDK's private libraries: ${private_lines}")
    endif()
  endforeach()
  message(STATUS "the library is libvanyxsdk.so.${PACKAGE_VERSION} with the soname libvanyxsdk.so.${soversion}")
endif()

# A shared library exports the host-facing API only (cmake/vanyxsdk.map): the SDK's internals, which the
# tests reach through the build tree's vanyxsdk-internal library, are local in it.
file(GLOB installed_shared "${prefix}/lib*/libvanyxsdk.so")
file(GLOB internal_shared "${BUILD_DIR}/lib*/libvanyxsdk-internal.so")
find_program(NM_PROGRAM nm)
if(installed_shared AND internal_shared AND NM_PROGRAM)
  foreach(library installed internal)
    execute_process(COMMAND "${NM_PROGRAM}" -D --defined-only ${${library}_shared} OUTPUT_VARIABLE symbols
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm cannot read ${${library}_shared}")
    endif()
    string(REGEX MATCHALL "[^\n]+\n" lines "${symbols}")
    list(LENGTH lines ${library}_count)
    set(${library}_symbols "${symbols}")
  endforeach()
  string(FIND "${installed_symbols}" " _ZN5vanyx13VanyxSmartSDK14sharedInstanceEv\n" api_at)
  string(FIND "${installed_symbols}" "_ZN5vanyx16MeshStateManager" internal_at)
  if(api_at EQUAL -1 OR NOT internal_at EQUAL -1 OR NOT installed_count LESS internal_count)
    message(FATAL_ERROR "the installed library should export the API and not the internals: "
                        "${installed_count} symbols against the internal library's ${internal_count}")
  endif()
  message(STATUS "the installed library exports ${installed_count} symbols (the internal one ${internal_count})")
endif()

# A build tree with sanitizers gives a library that needs the sanitizer runtime: gcc's library brings it as
# a shared library of its own, clang's expects the program to carry it. The hosts compile without sanitizer
# flags and link the runtime, so both read the same.
set(ENV{ASAN_OPTIONS} "detect_leaks=0:$ENV{ASAN_OPTIONS}")

list(JOIN strict_flags " " strict_flags_text)
# ThreadSanitizer is the exception: it sees the synchronisation only of code compiled for it, so a host left
# uninstrumented would have its own hand-over from the SDK's callback to main (a std::promise) reported as a
# race. Its hosts compile with it (the pkg-config host below gets it on its one compile-and-link line).
# A host that returns from main leaves threads of the SDK unjoined (its shared instances are not torn down at
# exit), which ThreadSanitizer reports as leaked threads: not what this test checks; leaving with work in
# flight has its own check below, in the shared build.
if(SANITIZER_LINK_FLAGS MATCHES "thread")
  string(APPEND strict_flags_text " ${SANITIZER_LINK_FLAGS}")
  set(ENV{TSAN_OPTIONS} "$ENV{TSAN_OPTIONS} report_thread_leaks=0")
endif()
# One unity batch per program and no debug information: what is checked is that the package serves a host
# (its headers, its targets, its link), which one compile of each program shows as well as twelve, in a
# quarter of the time (the example's files each read the whole API; compiled one by one with full debug
# information they were most of this test's cost).
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/cmake-build" -G Ninja
    -DCMAKE_BUILD_TYPE= -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_FLAGS=${strict_flags_text}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZER_LINK_FLAGS}"
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
# The CMake host's compile reads the SDK's headers and its public libraries' only.
file(READ "${WORK_DIR}/cmake-build/compile_commands.json" compile_commands)
if(compile_commands MATCHES "glib-2\\.0|libsecret|gio-unix")
  message(FATAL_ERROR "the CMake host compiles with a private library's include path:\n${compile_commands}")
endif()
foreach(program vanyx-example vanyx-minimal-host)
  if(NOT EXISTS "${WORK_DIR}/cmake-build/${program}")
    message(FATAL_ERROR "${program} was not built against the installed package")
  endif()
endforeach()

# pkg-config: compile and link the minimal host with the flags the installed .pc file gives.
file(GLOB libdirs "${prefix}/lib*")
set(pc_path "")
foreach(dir IN LISTS libdirs)
  string(APPEND pc_path "${dir}/pkgconfig:")
endforeach()
# As on a machine with none of the private libraries' .pc files: pkg-config finds the SDK's .pc file and those
# of its public libraries only. A static archive's .pc file names its private libraries' link flags itself.
set(public_pc "${WORK_DIR}/public-pkgconfig")
file(MAKE_DIRECTORY "${public_pc}")
foreach(public fmt nlohmann_json)
  execute_process(COMMAND pkg-config --variable=pcfiledir ${public} OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(COPY "${dir}/${public}.pc" DESTINATION "${public_pc}")
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}${public_pc}")
set(pkg_config_static "")
if(NOT shared_library)
  set(pkg_config_static --static)
endif()
execute_process(COMMAND pkg-config ${pkg_config_static} --cflags --libs vanyxsdk RESULT_VARIABLE rc OUTPUT_VARIABLE flags
                ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the installed vanyxsdk: ${err}")
endif()
# A host compiles with the SDK's headers and its public libraries' only, shared or static (no installed
# header reads a private library's header, checked above); a shared library's host gets nothing private at all.
if(flags MATCHES "-I[^ ]*(glib|libsecret|gio-unix)|-I/usr" OR (shared_library AND flags MATCHES "glib|libsecret"))
  message(FATAL_ERROR "pkg-config hands the host a private library's include path: ${flags}")
endif()
if(NOT shared_library)
  # A static host's link needs every private library, and the libraries those need in turn (libsecret's glib),
  # as the shared libraries the archive was built against: pkg-config's --static goes no further than that
  # (not into libcurl's own private libraries, whose development files a host need not have).
  foreach(library -lssl -lcrypto -lz -lcurl -lsystemd -lsecret-1 -lglib-2.0 -lmbedtls -lmbedx509 -lmbedcrypto)
    if(NOT " ${flags} " MATCHES " ${library} ")
      message(FATAL_ERROR "pkg-config --static does not give a static host ${library}: ${flags}")
    endif()
  endforeach()
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX_COMPILER} -std=c++20 ${strict_flags} "${SOURCE_DIR}/examples/minimal_host.cpp"
    -o "${WORK_DIR}/minimal-host-pkgconfig" ${flags} ${sanitizer_link_flags})
# Every installed header, included the way pkg-config hands them out (-I, not as system headers), compiles
# without a warning.
file(GLOB_RECURSE installed_headers RELATIVE "${prefix}/include" "${prefix}/include/vanyxsdk/*.h")
list(TRANSFORM installed_headers REPLACE "(.+)" "#include <\\1>\n")
string(JOIN "" all_headers_source ${installed_headers})
file(WRITE "${WORK_DIR}/all_headers.cpp" "${all_headers_source}")
execute_process(COMMAND pkg-config ${pkg_config_static} --cflags vanyxsdk OUTPUT_VARIABLE cflags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run(${CXX_COMPILER} -std=c++20 ${strict_flags} -fsyntax-only "${WORK_DIR}/all_headers.cpp" ${cflags})
run_against_demo_world("${WORK_DIR}/cmake-build/vanyx-minimal-host")
message(STATUS "the installed package builds the examples (CMake package and pkg-config); the minimal host runs")

# A host's own app, as the quick start makes it: the installed tool runs from the prefix as installed (no
# library path in its environment), the demo world is told the host's key, bundle id and image, and the
# pkg-config host, linked with the .pc file's flags alone, signs in with them.
unset(ENV{LD_LIBRARY_PATH})
set(host_image "${WORK_DIR}/host-resources/VanyxSmartCryption/v_s.bmp")
file(MAKE_DIRECTORY "${WORK_DIR}/host-resources/VanyxSmartCryption")
set(ENV{VANYX_APP_SECRET} "host-app-secret-for-the-package-check")
run("${prefix}/bin/vanyx-credential-image" --app-key hostpackagekey --bundle-id com.example.host --out "${host_image}")
run_against_demo_world("${WORK_DIR}/minimal-host-pkgconfig" --app-key hostpackagekey --bundle-id com.example.host
                       --image "${host_image}")
unset(ENV{VANYX_APP_SECRET})
message(STATUS "a host made from the quick start's own image runs from the prefix and signs in to the demo world")

# Moved away from where it was installed (and from the source tree), the prefix still serves its resources.
# A static library is part of the host program and looks beside the program instead (<bin>/../share/...);
# the check needs the shared library the test build makes.
file(GLOB shared_libraries "${prefix}/lib*/libvanyxsdk.so")
if(NOT shared_libraries)
  message(STATUS "static package: the moved-prefix and exit checks run with a shared build only")
  file(REMOVE_RECURSE "${WORK_DIR}")
  return()
endif()
# The pkg-config host goes into the prefix's bin/, as a host installed beside the SDK would, and moves with it.
file(COPY "${WORK_DIR}/minimal-host-pkgconfig" DESTINATION "${prefix}/bin")
set(moved "${WORK_DIR}/moved")
file(RENAME "${prefix}" "${moved}")
unset(ENV{VANYX_RESOURCE_DIR})
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/installed_package" -B "${WORK_DIR}/checks" -G Ninja
    -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${moved}"
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/checks")
execute_process(COMMAND "${WORK_DIR}/checks/vanyx-resource-lookup" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
file(REAL_PATH "${moved}" moved_real)
string(FIND "${out}" "resource directory: ${moved_real}/" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the moved prefix does not find its own resources (${rc}):\n${out}\n${err}")
endif()
message(STATUS "the moved prefix finds its resources:\n${out}")
# Its library found through the rpath relative to itself, the moved host signs in to the demo world.
set(ENV{VANYX_APP_SECRET} "host-app-secret-for-the-package-check")
run_against_demo_world("${moved}/bin/minimal-host-pkgconfig" --app-key hostpackagekey --bundle-id com.example.host
                       --image "${host_image}")
unset(ENV{VANYX_APP_SECRET})
message(STATUS "the pkg-config host installed in the moved prefix still runs")

# Leaving with work in flight, a few times over: the exit races the SDK's threads. What this checks is the
# exit itself; requests still in flight at that moment hold their TLS objects on purpose, so LeakSanitizer's
# end-of-process check (which the test run turns on) would report them, and is off for this program only.
set(exit_check_asan_options "$ENV{ASAN_OPTIONS}:detect_leaks=0")
foreach(round RANGE 1 3)
  run(${CMAKE_COMMAND} -E env "ASAN_OPTIONS=${exit_check_asan_options}" "${SOURCE_DIR}/scripts/demo.sh"
      --build-dir "${BUILD_DIR}" --no-build --host "${WORK_DIR}/checks/vanyx-exit-with-work-in-flight")
endforeach()
message(STATUS "a host that returns from main with work in flight exits with status 0")

# The scratch install holds a full copy of the library; nothing needs it once the checks passed.
file(REMOVE_RECURSE "${WORK_DIR}")
