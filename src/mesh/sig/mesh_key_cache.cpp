#include "mesh/sig/mesh_key_cache.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/never_destroyed.h"

namespace vanyx {
namespace {

// A handful of keys at a time (the mesh's own, the quick-provisioning one); past that the cache starts over.
constexpr size_t kMeshKeyCacheEntries = 16;

// Keys are 16 bytes: a fixed-size key compares without a length (and without gcc 12's bogus bound warning on
// the vector compare).
using MeshCacheKey = std::array<uint8_t, 16>;

MeshCacheKey meshCacheKey(const Bytes& key) {
  MeshCacheKey out{};
  std::copy_n(key.begin(), out.size(), out.begin());
  return out;
}

struct MeshKeyCacheStore {
  std::mutex mutex;
  std::map<MeshCacheKey, MeshNetworkKeys> network;
  std::map<MeshCacheKey, uint8_t> aids;
};

MeshKeyCacheStore& meshKeyCacheStore() {
  static NeverDestroyed<MeshKeyCacheStore> instance;
  return *instance;
}

}  // namespace

std::optional<MeshNetworkKeys> MeshKeyCache::networkKeys(const Bytes& netKey) {
  if (netKey.size() != 16) return std::nullopt;
  auto& store = meshKeyCacheStore();
  {
    std::lock_guard lock(store.mutex);
    if (const auto it = store.network.find(meshCacheKey(netKey)); it != store.network.end()) return it->second;
  }
  const Bytes k2 = VanyxSDKOpenSSLHelper().calculateK2WithN(netKey, Bytes{0x00});
  if (k2.size() != 33) return std::nullopt;
  MeshNetworkKeys keys{k2[0], Bytes(k2.begin() + 1, k2.begin() + 17), Bytes(k2.begin() + 17, k2.end())};
  std::lock_guard lock(store.mutex);
  if (store.network.size() >= kMeshKeyCacheEntries) store.network.clear();
  store.network.emplace(meshCacheKey(netKey), keys);
  return keys;
}

std::optional<uint8_t> MeshKeyCache::aid(const Bytes& appKey) {
  if (appKey.size() != 16) return std::nullopt;
  auto& store = meshKeyCacheStore();
  {
    std::lock_guard lock(store.mutex);
    if (const auto it = store.aids.find(meshCacheKey(appKey)); it != store.aids.end()) return it->second;
  }
  const Bytes k4 = VanyxSDKOpenSSLHelper().calculateK4WithN(appKey);
  if (k4.size() != 1) return std::nullopt;
  std::lock_guard lock(store.mutex);
  if (store.aids.size() >= kMeshKeyCacheEntries) store.aids.clear();
  store.aids.emplace(meshCacheKey(appKey), k4[0]);
  return k4[0];
}

}  // namespace vanyx
