# `cmake --install`: the library, its headers under include/vanyxsdk/ (a host includes
# <vanyxsdk/sdk/smart_sdk.h> and puts only <prefix>/include on its include path), the SDK's resource files
# (found relative to the library), the credential image tool, a CMake package (find_package(vanyxsdk) ->
# vanyx::sdk) and a pkg-config file. Neither package passes compiler or sanitizer flags on to the host.
include(CMakePackageConfigHelpers)

set(VANYX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vanyxsdk")

install(TARGETS vanyxsdk vanyx_deps_public vanyx_deps_private EXPORT vanyxsdkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed programs find the library beside them (<prefix>/bin/../lib), wherever the prefix is.
set_target_properties(vanyx-credential-image PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS vanyx-credential-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY "${VANYX_BUILD_INCLUDEDIR}/vanyxsdk" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY resources/ DESTINATION ${VANYX_INSTALL_RESOURCEDIR})
install(EXPORT vanyxsdkTargets NAMESPACE vanyx:: DESTINATION ${VANYX_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/vanyxsdkConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfig.cmake" INSTALL_DESTINATION ${VANYX_INSTALL_CMAKEDIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfigVersion.cmake" DESTINATION ${VANYX_INSTALL_CMAKEDIR})

# A static archive needs its own dependencies on every link line; a shared library only privately.
set(private_requires "openssl zlib libcurl libsystemd libsecret-1")
set(private_libs "-lmbedtls -lmbedx509 -lmbedcrypto -lpthread")
if(BUILD_SHARED_LIBS)
  # A host linked with these flags runs without LD_LIBRARY_PATH, the prefix being outside the loader's path.
  set(VANYX_PC_RPATH "-Wl,-rpath,\${libdir}")
  set(VANYX_PC_REQUIRES "")
  set(VANYX_PC_LIBS "")
  set(VANYX_PC_REQUIRES_PRIVATE "${private_requires}")
  set(VANYX_PC_LIBS_PRIVATE "${private_libs}")
else()
  set(VANYX_PC_RPATH "")
  set(VANYX_PC_REQUIRES "${private_requires}")
  set(VANYX_PC_LIBS "${private_libs}")
  set(VANYX_PC_REQUIRES_PRIVATE "")
  set(VANYX_PC_LIBS_PRIVATE "")
endif()
# The .pc file finds the prefix from its own place, so an install with `--prefix` elsewhere still works.
file(RELATIVE_PATH VANYX_PC_PREFIX_FROM_PCDIR "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(cmake/vanyxsdk.pc.in "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdk.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdk.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
