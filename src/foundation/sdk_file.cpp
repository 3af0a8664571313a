/*
 * Builds paths below the data directory and does small file operations, answering false on
 * failure. Creating, emptying and removing go through the vanyxsdk_ change helpers, while
 * existence checks ask the file system directly. The service keeps no state of its own.
 */
#include "foundation/sdk_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundation/file_changes.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_paths.h"

namespace vanyx {

namespace fs = std::filesystem;

VanyxSDKFile& VanyxSDKFile::sharedInstance() {
  static NeverDestroyed<VanyxSDKFile> instance;
  return *instance;
}

std::string VanyxSDKFile::documentPath() const { return (VanyxSDKPaths::dataDirectory() / "Documents").string(); }

std::string VanyxSDKFile::cachePath() const { return (VanyxSDKPaths::dataDirectory() / "Caches").string(); }

std::string VanyxSDKFile::vanyxsdk_getAtDocumentPath(std::string_view relativePath) const {
  // Joined as a path component: an absolute path would otherwise replace the documents folder.
  while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
  fs::path base(documentPath());
  // Text of slashes only, such as "//", is empty by now; joining an empty path would add a
  // trailing separator.
  if (relativePath.empty()) return base.string();
  return (base / fs::path(relativePath)).string();
}

bool VanyxSDKFile::vanyxsdk_mkdirAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p(path);
  // An existing plain file also gives true, so the answer does not prove that a folder is there.
  if (fs::exists(p, ec)) return true;
  return vanyxsdk_makeFolders(p);
}

bool VanyxSDKFile::vanyxsdk_fileExistsAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

bool VanyxSDKFile::vanyxsdk_createFileAtPath(std::string_view path) const {
  if (path.empty()) return false;
  // Mode 0600 applies only to a newly created file; an existing one is emptied but keeps its
  // permissions.
  int fd = vanyxsdk_openFileToChange(fs::path(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

bool VanyxSDKFile::vanyxsdk_delFileAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::error_code ec;
  if (!fs::exists(fs::path(path), ec)) return false;
  uintmax_t removed = 0;
  // The count matters as well: if the entry vanished after the check above, nothing was removed
  // and the answer is false.
  return vanyxsdk_removeTree(fs::path(path), &removed) && removed > 0;
}

}  // namespace vanyx
