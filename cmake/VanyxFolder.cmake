# vanyx_add_folder(): adds every .cpp of the calling src/ folder to the SDK's objects (vanyxsdk_objects, which
# both SDK libraries link) and descends into the sub-folders that have a CMakeLists.txt of their own. Every src/ folder's CMakeLists.txt is this one call.
function(vanyx_add_folder)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    target_sources(vanyxsdk_objects PRIVATE ${sources})
  endif()
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()
