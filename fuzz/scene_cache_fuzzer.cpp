// Feeds arbitrary bytes to the reader of the scene cache files under a fixed key: open the sealed file,
// unarchive it for its owner, take each home's entry and map it to scene records as the list file and
// the recommendation file are read. The first byte picks the form of the rest:
// 0: a stored file as read from disk;
// 1: the plaintext of a file (the archive), sealed with the fixed key first so that the parsers behind the
//    cipher are reached.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/crypto/sealed_file.h"
#include "scene/cache/scene_cache_archive.h"
#include "scene/cache/scene_cache_manager.h"

using namespace vanyx;

namespace {

const Bytes kSceneFuzzKey(32, 0x3C);
constexpr std::string_view kSceneFuzzPurpose = "scene/list313";
const std::string kSceneFuzzOwner = "fuzz-uid";

void readSceneCacheArchive(const Bytes& plain) {
  auto object = vanyxsdk_unarchiveSceneCache(plain, kSceneFuzzOwner);
  if (!object) return;
  for (const auto& [home, entry] : object->items()) {
    vanyxsdk_sceneListFromJSON(entry);
    VanyxSceneCacheManager::deviceRecommendModelWithOriginalData(entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes input(data + 1, data + size);
  const Bytes file = data[0] % 2 == 0 ? input : vanyxsdk_sealFile(input, kSceneFuzzKey, kSceneFuzzPurpose);
  if (auto plain = vanyxsdk_openSealedFile(file, kSceneFuzzKey, kSceneFuzzPurpose)) readSceneCacheArchive(*plain);
  return 0;
}
