// Where the SDK keeps its files: the data directory (settings, documents, caches), the key directory (the
// secrets that seal the stored files) and the resource directory (string tables and other files shipped
// with the SDK). The host sets them before starting the SDK; tests
// point them at temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

// The file inside the data directory whose lock marks the process that holds the directory; it holds that
// process's id as text, for the error another process hears. It is opened without following a symbolic link:
// a link in its place refuses the folder and its target is left untouched.
inline constexpr std::string_view kVanyxDataDirectoryLockFile = "vanyxsdk.lock";

// The code (domain kVanyxErrorDomain) of every refusal of the data directory: another process holds it, this
// process is a child forked from its holder, or it cannot be made or locked (the message says which). The
// SDK's start throws VanyxSmartSDKException carrying it.
inline constexpr int64_t VanyxErrorCodeDataDirectoryRefused = 1532;

class VanyxSDKPaths {
 public:
  // The data directory: the one the host set, else $XDG_DATA_HOME/vanyxsdk, else ~/.local/share/vanyxsdk,
  // else ./vanyxsdk-data when no home is known. It is created on first use by whoever writes into it.
  static std::filesystem::path dataDirectory();
  // Sets the data directory. Setting another folder than the one held lets go of the hold (below); the new
  // folder is held at start-up or at its first write. The folder before it is written no more (mayChangeAt)
  // unless it is set again.
  static void setDataDirectory(const std::filesystem::path& path);

  // The data directory, made and held for this process: one process at a time keeps its files there, as the
  // stores remember where their files end and what they have in flight. The first call in a folder creates
  // it and takes the lock of its lock file (kVanyxDataDirectoryLockFile), which the process keeps until it
  // ends or sets another folder. A held folder that was removed (its lock file gone with it) is made again
  // and locked anew by the next call of this or of mayChangeAt (so by the next write), as a new folder is. Answers none, with `error` (when given, code
  // VanyxErrorCodeDataDirectoryRefused) naming the folder and why, when the folder cannot be made or locked,
  // or when another process holds it (named by its id): then this process is refused the folder until the
  // data directory is set again.
  //
  // A fork: the child of a process that holds the folder holds nothing (the lock stays with the parent
  // alone, and goes when the parent ends, whatever the child does) and is refused that folder, naming its
  // parent, until it sets the data directory again: it carries a copy of the parent's stores, which no longer
  // tell what the files hold once the parent writes on. A program started by exec keeps nothing of the hold.
  static std::optional<std::filesystem::path> heldDataDirectory(VanyxError* error = nullptr);
  // Whether this process may write, cut or remove what lies at `path`: inside the data directory once it is
  // held (this call makes the folder, also one removed since, and holds it, as heldDataDirectory does; a
  // forked child is refused it, above); never inside a folder that was the data
  // directory before another was set (a store made for it may still hold its path, and another process may
  // hold it now); anywhere else, yes. Every change of a file or folder goes through it, by the one facility
  // of foundation/file_changes.h (scripts/check_file_changes.py fails the checks on any other).
  static bool mayChangeAt(const std::filesystem::path& path);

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
