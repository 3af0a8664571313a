// The home service's encrypted cache file: one {key: value} dictionary under the documents folder.
#include <filesystem>

#include "foundation/atomic_file.h"
#include "foundation/crypto/aes.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_file.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"

namespace vanyx {

namespace {

// A path the caller hands in must stay below the documents folder: relative, without a NUL and without a
// ".." component (VanyxSDKFile would only strip a leading "/", and ".." would still climb out).
bool isContainedRelativePath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  const std::filesystem::path p(path);
  if (p.has_root_path()) return false;
  for (const auto& component : p) {
    if (component == "..") return false;
  }
  return true;
}

}  // namespace

bool VanyxHomeService::updateCacheInFolder(const std::string& folder, const std::string& filePath,
                                           const std::string& key, const Value& value) {
  if (filePath.empty() || !isContainedRelativePath(folder) || !isContainedRelativePath(filePath)) {
    VANYX_LOGE(kVanyxSmartDeviceKitLogModule, "updateCacheInFolder refused a path outside the documents folder");
    return false;
  }
  Value dictionary = Value::object();
  if (!value.is_null()) dictionary[key] = value;
  // Archived as compact JSON text, the serialisation the home snapshot uses too (there is no keyed archiver
  // on this platform).
  const std::string archive = dictionary.dump(-1, ' ', false, Value::error_handler_t::replace);
  auto encrypted =
      vanyxsdk_aes256EncryptWithKeyData(Bytes(archive.begin(), archive.end()), VanyxHomeUtils::getDeviceCacheLocalKey());
  if (!encrypted) {
    VANYX_LOGE(kVanyxSmartDeviceKitLogModule, "updateCacheInFolder could not encrypt the cache");
    return false;
  }
  auto& files = VanyxSDKFile::sharedInstance();
  files.vanyxsdk_mkdirAtPath(files.vanyxsdk_getAtDocumentPath(folder));
  if (!vanyxsdk_writeFileAtomically(std::filesystem::path(files.vanyxsdk_getAtDocumentPath(filePath)), *encrypted)) {
    VANYX_LOGE(kVanyxSmartDeviceKitLogModule, "updateCacheInFolder could not write the cache file");
    return false;
  }
  return true;
}

}  // namespace vanyx
