// VanyxSDKFile: the process-wide file service: the documents and caches folders of the data directory and
// the few file operations the SDK's stores need. The operations that make, empty or remove something in the
// data directory are refused (false) while another process holds it (VanyxSDKPaths::mayChangeAt).
#pragma once

#include <string>
#include <string_view>

#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxSDKFile {
 public:
  static VanyxSDKFile& sharedInstance();

  // "<data directory>/Documents" and "<data directory>/Caches" (VanyxSDKPaths), read at each call so that a
  // host (or a test) may set the data directory after the service was first used.
  std::string documentPath() const;
  std::string cachePath() const;

  // The documents folder joined with `relativePath` (one or more components); a leading "/" does not make
  // the result leave the documents folder. Touches no file.
  std::string vanyxsdk_getAtDocumentPath(std::string_view relativePath) const;
  // True when something exists at `path` already; otherwise creates the folder with its parents and answers
  // whether that succeeded.
  bool vanyxsdk_mkdirAtPath(std::string_view path) const;
  // Whether a file or folder exists at `path`.
  bool vanyxsdk_fileExistsAtPath(std::string_view path) const;
  // Creates an empty file at `path` (its folder must exist), emptying an existing one; answers success.
  bool vanyxsdk_createFileAtPath(std::string_view path) const;
  // Removes the file, or the folder with its contents; answers whether something was removed.
  bool vanyxsdk_delFileAtPath(std::string_view path) const;

 private:
  friend class NeverDestroyed<VanyxSDKFile>;
  VanyxSDKFile() = default;
};

}  // namespace vanyx
