// VanyxSDKUserDefault: the SDK's persistent key-value settings ("VanyxTimeOffset", per-mesh addresses, ...).
//
// The settings live in one JSON file, "settings.json" in the data directory (VanyxSDKPaths), rewritten
// atomically on every change, so a value survives a restart of the process. Numbers, booleans, texts,
// arrays and dictionaries keep their type. A missing, truncated or corrupt file reads as empty settings
// (a corrupt file is kept beside as "settings.json.corrupt"); the next write replaces it. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

class VanyxSDKUserDefault {
 public:
  // Stores `value` under `key` and writes the file at once. A null value removes the key; an empty key is
  // ignored.
  static void vanyxsdk_setUserDefault(const Value& value, std::string_view key);
  // The value stored under `key`, or null when there is none.
  static Value vanyxsdk_getUserDefault(std::string_view key);
  // Removes `key` and writes the file; a missing key has no effect.
  static void vanyxsdk_removeUserDefault(std::string_view key);

  // The settings file of the current data directory.
  static std::filesystem::path filePath();
};

}  // namespace vanyx
