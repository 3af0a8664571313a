// VanyxSceneDiskCache: one sealed file per key in the folder "scene" of the documents folder. A file is the
// archive bytes sealed (AES-256-GCM, foundation/crypto/sealed_file.h) under the scene cache key for its
// path, written atomically; a missing, cut, changed or foreign file reads as no data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// The folder of every scene cache file, below the documents folder.
inline constexpr std::string_view kVanyxSceneCacheFolder = "scene";

class VanyxSceneDiskCache {
 public:
  // Creates the folder when it is missing.
  VanyxSceneDiskCache();

  void commonInit();
  // The documents folder joined with "scene" (follows the data directory the host sets).
  std::string defautlCachePath() const;
  std::string cachePathForKey(std::string_view key) const;
  bool containsDataForKey(std::string_view key) const;
  bool containsDataForPath(const std::string& path) const;
  // The file's bytes as stored, or none.
  std::optional<Bytes> dataForKey(std::string_view key) const;
  // The file opened with the key, or none (missing, unreadable, not sealed for this key and path).
  std::optional<Bytes> decryptedDataForKey(std::string_view key) const;
  // Seals `data` and writes it as the key's file, creating the folder again when it was removed. Answers
  // whether the file was written.
  bool setData(const Bytes& data, std::string_view key) const;
  // Deletes the folder "scene" with every file in it.
  void removeAllData() const;
  void removeDiskCacheForPath(const std::string& path) const;
  static Bytes decryptKeyData();

  // Sealed files by their path relative to the documents folder (e.g. "scene/list313"), for the cache
  // classes that name their files by path. The path is the purpose the file is sealed for.
  static std::optional<Bytes> readSealedSceneFile(const std::string& relativePath);
  static bool writeSealedSceneFile(const std::string& relativePath, const Bytes& plain);
};

}  // namespace vanyx
