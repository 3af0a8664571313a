# `cmake --install`: the library, its headers under include/vanyxsdk/ (a host includes
# <vanyxsdk/sdk/smart_sdk.h> and puts only <prefix>/include on its include path), the SDK's resource files
# (found relative to the library), the credential image tool, a CMake package (find_package(vanyxsdk) ->
# vanyx::sdk) and a pkg-config file. Neither package passes compiler or sanitizer flags on to the host.
include(CMakePackageConfigHelpers)

set(VANYX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vanyxsdk")

# A static archive's private libraries go with it (the host's link needs them); a shared library's do not.
set(exported_dependencies vanyx_deps_public)
if(NOT BUILD_SHARED_LIBS)
  list(APPEND exported_dependencies vanyx_deps_private)
endif()
install(TARGETS vanyxsdk ${exported_dependencies} EXPORT vanyxsdkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed programs find the library beside them (<prefix>/bin/../lib), wherever the prefix is.
set_target_properties(vanyx-credential-image PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS vanyx-credential-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY "${VANYX_BUILD_INCLUDEDIR}/vanyxsdk" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY resources/ DESTINATION ${VANYX_INSTALL_RESOURCEDIR})
install(EXPORT vanyxsdkTargets NAMESPACE vanyx:: DESTINATION ${VANYX_INSTALL_CMAKEDIR})

# The packages the exported targets name: a shared library's are the public ones only.
set(VANYX_CONFIG_STATIC_DEPENDENCIES "")
if(NOT BUILD_SHARED_LIBS)
  set(VANYX_CONFIG_STATIC_DEPENDENCIES "find_dependency(OpenSSL)\nfind_dependency(ZLIB)\nfind_dependency(CURL)")
endif()
configure_package_config_file(cmake/vanyxsdkConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfig.cmake" INSTALL_DESTINATION ${VANYX_INSTALL_CMAKEDIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdkConfigVersion.cmake" DESTINATION ${VANYX_INSTALL_CMAKEDIR})

# The private libraries: a static archive needs them on the host's link line (`pkg-config --static`); a shared
# library names them itself. A static archive's .pc file lists their link flags in Libs.private as this build
# resolved them (each library's `pkg-config --libs`: the shared libraries the archive was built against), not
# their packages in Requires.private: pkgconf adds a Requires.private package's Cflags to every `--cflags`
# answer (include paths the SDK's headers never need), and `--static` would also pull in each package's own
# private libraries (libcurl's nghttp2, ssh2, LDAP, ..., whose development files Debian's libcurl package does
# not install), a fully static link the archive never asked for.
if(BUILD_SHARED_LIBS)
  # A host linked with these flags runs without LD_LIBRARY_PATH: first from <its bin>/../lib, so a prefix
  # moved with the host installed in it still runs, then from the prefix the .pc file was read from.
  set(VANYX_PC_RPATH "-Wl,-rpath,\$ORIGIN/../${CMAKE_INSTALL_LIBDIR} -Wl,-rpath,\${libdir}")
  set(VANYX_PC_LIBS_PRIVATE "")
else()
  pkg_check_modules(VANYX_PRIVATE_PC REQUIRED openssl zlib libcurl libsystemd libsecret-1)
  list(JOIN VANYX_PRIVATE_PC_LDFLAGS " " private_link_flags)
  set(VANYX_PC_RPATH "")
  set(VANYX_PC_LIBS_PRIVATE "${private_link_flags} -lmbedtls -lmbedx509 -lmbedcrypto -lpthread")
endif()
# The .pc file finds the prefix from its own place, so an install with `--prefix` elsewhere still works.
file(RELATIVE_PATH VANYX_PC_PREFIX_FROM_PCDIR "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(cmake/vanyxsdk.pc.in "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdk.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vanyxsdk.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
