# Copies the headers of SOURCE_DIR (the project's include root, src/) to DEST_DIR (<prefix>/include/vanyxsdk)
# and rewrites their includes of each other from "sdk/smart_sdk.h" to "vanyxsdk/sdk/smart_sdk.h": a host puts
# only <prefix>/include on its include path, so no generic folder name (sdk/, foundation/, platform/) lands
# there. Files are written only when their text changes, so a rebuild recompiles only what changed.
# Run with -DSOURCE_DIR= -DDEST_DIR=.
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(project_folders "")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    list(APPEND project_folders "${folder}")
  endif()
endforeach()
list(JOIN project_folders "|" folder_pattern)

# A header that includes a private library's own header (OpenSSL, zlib, libcurl, glib, libsecret, sd-bus,
# mbedTLS, Asio) is the SDK's inside: no host-facing header includes one, and staging it would make a host's
# compile depend on those development packages. It is left out of the package.
set(private_include_pattern "#include <(openssl/|zlib\\.h|curl/|glib|gio/|libsecret/|systemd/|mbedtls/|asio)")
file(GLOB_RECURSE all_headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h")
set(headers "")
foreach(header IN LISTS all_headers)
  file(STRINGS "${SOURCE_DIR}/${header}" private_includes REGEX "${private_include_pattern}")
  if(NOT private_includes)
    list(APPEND headers "${header}")
  endif()
endforeach()
foreach(header IN LISTS headers)
  file(READ "${SOURCE_DIR}/${header}" text)
  string(REGEX REPLACE "#include \"(${folder_pattern})/" "#include \"vanyxsdk/\\1/" text "${text}")
  set(target "${DEST_DIR}/${header}")
  set(old "")
  if(EXISTS "${target}")
    file(READ "${target}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${target}" "${text}")
  endif()
endforeach()

# Headers removed from the source tree leave the staged copy too.
file(GLOB_RECURSE staged RELATIVE "${DEST_DIR}" "${DEST_DIR}/*.h")
list(REMOVE_ITEM staged ${headers})
foreach(header IN LISTS staged)
  file(REMOVE "${DEST_DIR}/${header}")
endforeach()
