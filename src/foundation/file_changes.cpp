/*
 * Puts filesystem changes behind the mayChangeAt question and reports filesystem errors through
 * return values, using the error_code overloads.
 */
#include "foundation/file_changes.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "foundation/sdk_paths.h"

namespace vanyx {

bool vanyxsdk_makeFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (!VanyxSDKPaths::mayChangeAt(folder)) return false;
  std::filesystem::create_directories(folder, ec);
  // create_directories answers false when it made nothing, so the folder itself is checked; one
  // made meanwhile by another thread also counts.
  return !ec && std::filesystem::is_directory(folder, ec);
}

int vanyxsdk_openFileToChange(const std::filesystem::path& path, int flags, mode_t mode) {
  if (!VanyxSDKPaths::mayChangeAt(path)) {
    errno = EACCES;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

bool vanyxsdk_removeFile(const std::filesystem::path& path) {
  std::error_code ec;
  // Looks at a link itself, not its target, so a dangling link is still found and removed.
  const auto status = std::filesystem::symlink_status(path, ec);
  // Tested before ec, because a missing path may set ec too.
  if (status.type() == std::filesystem::file_type::not_found) return true;  // nothing there: nothing to ask
  if (ec) return false;
  if (!VanyxSDKPaths::mayChangeAt(path)) return false;
  std::filesystem::remove(path, ec);
  return !ec;
}

bool vanyxsdk_removeTree(const std::filesystem::path& path, uintmax_t* removed) {
  if (removed) *removed = 0;
  if (!VanyxSDKPaths::mayChangeAt(path)) return false;
  std::error_code ec;
  const uintmax_t count = std::filesystem::remove_all(path, ec);
  // On an error remove_all returns the largest uintmax_t, which must not reach *removed.
  if (ec) return false;
  if (removed) *removed = count;
  return true;
}

bool vanyxsdk_moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!VanyxSDKPaths::mayChangeAt(from) || !VanyxSDKPaths::mayChangeAt(to)) return false;
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return !ec;
}

}  // namespace vanyx
