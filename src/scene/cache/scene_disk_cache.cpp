#include "scene/cache/scene_disk_cache.h"

#include <filesystem>

#include "foundation/atomic_file.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_file.h"
#include "scene/cache/scene_encrypt_util.h"

namespace vanyx {

namespace {

std::string sceneRelativePathForKey(std::string_view key) {
  return std::string(kVanyxSceneCacheFolder) + "/" + std::string(key);
}

}  // namespace

VanyxSceneDiskCache::VanyxSceneDiskCache() { commonInit(); }

void VanyxSceneDiskCache::commonInit() { VanyxSDKFile::sharedInstance().vanyxsdk_mkdirAtPath(defautlCachePath()); }

std::string VanyxSceneDiskCache::defautlCachePath() const {
  return VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(kVanyxSceneCacheFolder);
}

std::string VanyxSceneDiskCache::cachePathForKey(std::string_view key) const {
  return (std::filesystem::path(defautlCachePath()) / std::string(key)).string();
}

bool VanyxSceneDiskCache::containsDataForKey(std::string_view key) const { return containsDataForPath(cachePathForKey(key)); }

bool VanyxSceneDiskCache::containsDataForPath(const std::string& path) const {
  return VanyxSDKFile::sharedInstance().vanyxsdk_fileExistsAtPath(path);
}

std::optional<Bytes> VanyxSceneDiskCache::dataForKey(std::string_view key) const {
  return vanyxsdk_readFile(cachePathForKey(key));
}

std::optional<Bytes> VanyxSceneDiskCache::decryptedDataForKey(std::string_view key) const {
  return readSealedSceneFile(sceneRelativePathForKey(key));
}

bool VanyxSceneDiskCache::setData(const Bytes& data, std::string_view key) const {
  auto& files = VanyxSDKFile::sharedInstance();
  // The folder is gone after removeAllData; every later write would fail without it.
  files.vanyxsdk_mkdirAtPath(defautlCachePath());
  const std::string path = cachePathForKey(key);
  if (!files.vanyxsdk_fileExistsAtPath(path)) {
    const bool created = files.vanyxsdk_createFileAtPath(path);
    VANYX_LOGD(kVanyxSmartKitLogModule, "filepath create success = {}", created ? 1 : 0);
  }
  return writeSealedSceneFile(sceneRelativePathForKey(key), data);
}

void VanyxSceneDiskCache::removeAllData() const { removeDiskCacheForPath(defautlCachePath()); }

void VanyxSceneDiskCache::removeDiskCacheForPath(const std::string& path) const {
  auto& files = VanyxSDKFile::sharedInstance();
  if (files.vanyxsdk_fileExistsAtPath(path)) files.vanyxsdk_delFileAtPath(path);
}

Bytes VanyxSceneDiskCache::decryptKeyData() { return VanyxSceneEncryptUtil::getSceneCacheLocalKey(); }

std::optional<Bytes> VanyxSceneDiskCache::readSealedSceneFile(const std::string& relativePath) {
  const Bytes key = decryptKeyData();
  if (key.empty()) return std::nullopt;
  auto file = vanyxsdk_readFile(VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(relativePath));
  if (!file) return std::nullopt;
  VanyxError why;
  auto plain = vanyxsdk_openSealedFile(*file, key, relativePath, &why);
  if (!plain) VANYX_LOGW(kVanyxSmartKitLogModule, "scene cache file {} discarded: {}", relativePath, why.message);
  return plain;
}

bool VanyxSceneDiskCache::writeSealedSceneFile(const std::string& relativePath, const Bytes& plain) {
  const Bytes key = decryptKeyData();
  if (key.empty()) return false;
  const Bytes sealed = vanyxsdk_sealFile(plain, key, relativePath);
  if (sealed.empty()) return false;
  const std::string path = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(relativePath);
  if (!vanyxsdk_writeFileAtomically(std::filesystem::path(path), sealed)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "scene cache file {} could not be written", relativePath);
    return false;
  }
  return true;
}

}  // namespace vanyx
