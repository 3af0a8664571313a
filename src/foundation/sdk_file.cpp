#include "foundation/sdk_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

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
  if (relativePath.empty()) return base.string();
  return (base / fs::path(relativePath)).string();
}

bool VanyxSDKFile::vanyxsdk_mkdirAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p(path);
  if (fs::exists(p, ec)) return true;
  if (!VanyxSDKPaths::mayChangeAt(p)) return false;
  fs::create_directories(p, ec);
  return !ec && fs::is_directory(p, ec);
}

bool VanyxSDKFile::vanyxsdk_fileExistsAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

bool VanyxSDKFile::vanyxsdk_createFileAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::string p(path);
  if (!VanyxSDKPaths::mayChangeAt(p)) return false;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

bool VanyxSDKFile::vanyxsdk_delFileAtPath(std::string_view path) const {
  if (path.empty()) return false;
  std::error_code ec;
  if (!fs::exists(fs::path(path), ec) || !VanyxSDKPaths::mayChangeAt(fs::path(path))) return false;
  auto removed = fs::remove_all(fs::path(path), ec);
  return !ec && removed > 0;
}

}  // namespace vanyx
