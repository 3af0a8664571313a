# The two libraries made of the SDK's objects (vanyxsdk_objects, compiled once):
#   vanyxsdk           the installed library (vanyx::sdk). Shared, it exports only the host-facing API: the
#                      linker keeps the names cmake/vanyxsdk.map lists (scripts/export_map.py writes it from
#                      the headers a host includes) and makes every other symbol local, so the SDK's internals
#                      are no part of its ABI and the loader has a fraction of the symbols to bind.
#   vanyxsdk_internal  the same objects with every symbol exported, for the tests, the testbed, the benchmarks
#                      and the fuzzers, which reach the internals. Not installed. A program links one of the
#                      two, never both (each would bring its own copy of the SDK's singletons).
# In a static build there is nothing to hide (the archive is part of the program): vanyxsdk_internal is then
# vanyxsdk itself.
function(vanyx_link_sdk_objects target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:vanyxsdk_objects>)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Shared, the private libraries are the library's own business (its DT_NEEDED entries): they stay out of the
  # exported target, so a host's CMake neither looks for them nor names their files.
  if(BUILD_SHARED_LIBS)
    target_link_libraries(${target} PUBLIC vanyx_deps_public PRIVATE $<BUILD_INTERFACE:vanyx_deps_private>)
  else()
    target_link_libraries(${target} PUBLIC vanyx_deps_public PRIVATE vanyx_deps_private)
  endif()
endfunction()

add_library(vanyxsdk)
add_library(vanyx::sdk ALIAS vanyxsdk)
# Shared, the library is libvanyxsdk.so.<version> with the ABI's soname libvanyxsdk.so.<major> and the
# development link libvanyxsdk.so, as a Debian library: a host runs against any library of its major version.
set_target_properties(vanyxsdk PROPERTIES EXPORT_NAME sdk VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
vanyx_link_sdk_objects(vanyxsdk)

set(VANYX_EXPORT_MAP "${PROJECT_SOURCE_DIR}/cmake/vanyxsdk.map")
if(BUILD_SHARED_LIBS)
  # The linker gets the map's patterns applied ahead of it, as the exact names the objects define
  # (scripts/export_names.py): linkers test every symbol against every pattern, and the patterns' inner
  # wildcards made the sanitized library's link take 24 s on two idle cores against 2 s with the names
  # (GNU ld, gold and lld took about a minute for the optimised library with the patterns).
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(export_objects "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdk_export_objects.txt")
  set(export_names "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdk_exports.map")
  file(GENERATE OUTPUT "${export_objects}" CONTENT "$<JOIN:$<TARGET_OBJECTS:vanyxsdk_objects>,\n>\n")
  add_custom_command(OUTPUT "${export_names}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/scripts/export_names.py" "${VANYX_EXPORT_MAP}"
            "${CMAKE_NM}" "${export_objects}" "${export_names}"
    DEPENDS "${VANYX_EXPORT_MAP}" "${PROJECT_SOURCE_DIR}/scripts/export_names.py" "${export_objects}"
            $<TARGET_OBJECTS:vanyxsdk_objects>
    COMMENT "Listing the names the installed library exports"
    VERBATIM)
  add_custom_target(vanyxsdk_export_names DEPENDS "${export_names}")
  add_dependencies(vanyxsdk vanyxsdk_export_names)
  target_link_options(vanyxsdk PRIVATE "LINKER:--version-script=${export_names}")
  set_property(TARGET vanyxsdk APPEND PROPERTY LINK_DEPENDS "${export_names}")
  add_library(vanyxsdk_internal SHARED)
  vanyx_link_sdk_objects(vanyxsdk_internal)
  # Beside the installed library in the build tree, so it finds the SDK's resource files the same way.
  set_target_properties(vanyxsdk_internal PROPERTIES OUTPUT_NAME vanyxsdk-internal
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")
else()
  add_library(vanyxsdk_internal ALIAS vanyxsdk)
endif()
