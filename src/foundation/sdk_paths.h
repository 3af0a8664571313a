// Where the SDK keeps its files: the data directory (settings, documents, caches), the key directory (the
// secrets that seal the stored files) and the resource directory (string tables and other files shipped
// with the SDK). The host sets them before starting the SDK; tests
// point them at temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vanyx {

class VanyxSDKPaths {
 public:
  // The data directory: the one the host set, else $XDG_DATA_HOME/vanyxsdk, else ~/.local/share/vanyxsdk,
  // else ./vanyxsdk-data when no home is known. It is created on first use by whoever writes into it.
  static std::filesystem::path dataDirectory();
  static void setDataDirectory(const std::filesystem::path& path);

  // The resource directory: the one the host set, else $VANYX_RESOURCE_DIR, else share/vanyxsdk/resources
  // of the prefix the library sits in (found from the library's own file), else that folder of the prefix
  // the library was configured for.
  static std::filesystem::path resourceDirectory();
  static void setResourceDirectory(const std::filesystem::path& path);

  // The host app's own resource directory (its string tables, like an app's main bundle); empty when the
  // host ships none.
  static std::filesystem::path hostResourceDirectory();
  static void setHostResourceDirectory(const std::filesystem::path& path);

  // The key directory: where the shipped keychain keeps the SDK's secrets, apart from the data directory so
  // that a copy of the data directory alone opens nothing. The one the host set, else
  // $XDG_CONFIG_HOME/vanyxsdk/keys, else ~/.config/vanyxsdk/keys, else ./vanyxsdk-keys.
  static std::filesystem::path keyDirectory();
  static void setKeyDirectory(const std::filesystem::path& path);

  // Grows each time a directory is set, so that stores caching file contents know to reload.
  static uint64_t generation();
};

}  // namespace vanyx
