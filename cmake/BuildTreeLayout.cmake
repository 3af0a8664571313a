# Lays the build tree out like an installed prefix: the library in <build>/lib, its resource files in
# <build>/share/vanyxsdk/resources and the headers, prefixed, in <build>/include/vanyxsdk. The library finds
# its resources relative to itself in both places, and the example is compiled against the same prefixed
# headers a host gets.
set(VANYX_BUILD_INCLUDEDIR "${PROJECT_BINARY_DIR}/include")
set_target_properties(vanyxsdk PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")

file(GLOB_RECURSE vanyx_resource_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
set(vanyx_staged_resources "${PROJECT_BINARY_DIR}/${VANYX_INSTALL_RESOURCEDIR}")
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/resources.stamp"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${vanyx_staged_resources}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/resources" "${vanyx_staged_resources}"
  COMMAND ${CMAKE_COMMAND} -E touch "${PROJECT_BINARY_DIR}/resources.stamp"
  DEPENDS ${vanyx_resource_files}
  COMMENT "Copying the SDK's resource files into the build tree")

file(GLOB_RECURSE vanyx_header_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.h")
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/headers.stamp"
  COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src" "-DDEST_DIR=${VANYX_BUILD_INCLUDEDIR}/vanyxsdk"
          -P "${PROJECT_SOURCE_DIR}/cmake/StageHeaders.cmake"
  COMMAND ${CMAKE_COMMAND} -E touch "${PROJECT_BINARY_DIR}/headers.stamp"
  DEPENDS ${vanyx_header_files} "${PROJECT_SOURCE_DIR}/cmake/StageHeaders.cmake"
  COMMENT "Staging the SDK's headers under include/vanyxsdk")

add_custom_target(vanyx_build_tree_layout ALL
  DEPENDS "${PROJECT_BINARY_DIR}/resources.stamp" "${PROJECT_BINARY_DIR}/headers.stamp")
# Everything that links the SDK (either library) runs against the staged resources and headers.
add_dependencies(vanyxsdk_objects vanyx_build_tree_layout)
