// VanyxSceneEncryptUtil: the key of every scene cache file. The host may set it as the SDK setting
// "sceneCacheKey" (text, its UTF-8 bytes); otherwise it is the keychain's secret "sceneCacheKey", so no key
// ships inside the SDK. Read once per process.
#pragma once

#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

class VanyxSceneEncryptUtil {
 public:
  static constexpr std::string_view kSceneCacheKeySetting = "sceneCacheKey";
  static constexpr std::string_view kSceneCacheKeySecret = "sceneCacheKey";

  // The key; empty when neither the setting nor the keychain gives one (the caches then store nothing and
  // read nothing back). Safe to call from any thread; worked out once.
  static Bytes getSceneCacheLocalKey();
  // Forgets the key worked out, so the next call reads the setting and the keychain again (tests).
  static void resetForTesting();
};

}  // namespace vanyx
