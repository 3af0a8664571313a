#include "scene/cache/scene_encrypt_util.h"

#include <mutex>
#include <optional>

#include "foundation/never_destroyed.h"
#include "foundation/value.h"
#include "platform/system/keychain.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

struct SceneCacheKeyHolder {
  std::mutex mutex;
  std::optional<Bytes> key;
};

SceneCacheKeyHolder& sceneCacheKeyHolder() {
  static NeverDestroyed<SceneCacheKeyHolder> holder;
  return *holder;
}

Bytes readSceneCacheKey() {
  const Value setting = VanyxSmartSDK::sharedInstance().valueForKey(VanyxSceneEncryptUtil::kSceneCacheKeySetting);
  if (setting.is_string() && !setting.get_ref<const std::string&>().empty()) {
    const std::string& text = setting.get_ref<const std::string&>();
    return Bytes(text.begin(), text.end());
  }
  return VanyxKeychain::shared()->secret(VanyxSceneEncryptUtil::kSceneCacheKeySecret);
}

}  // namespace

Bytes VanyxSceneEncryptUtil::getSceneCacheLocalKey() {
  auto& holder = sceneCacheKeyHolder();
  std::lock_guard lock(holder.mutex);
  // An empty key is not kept: a keychain that could not answer yet may answer later.
  if (!holder.key || holder.key->empty()) holder.key = readSceneCacheKey();
  return *holder.key;
}

void VanyxSceneEncryptUtil::resetForTesting() {
  auto& holder = sceneCacheKeyHolder();
  std::lock_guard lock(holder.mutex);
  holder.key.reset();
}

}  // namespace vanyx
