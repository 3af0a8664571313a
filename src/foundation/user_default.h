// VanyxSDKUserDefault: the SDK's persistent key-value settings ("VanyxTimeOffset", per-mesh addresses, ...).
//
// The settings live in one JSON file, "settings.json" in the data directory (VanyxSDKPaths), rewritten
// atomically on every change, so a value survives a restart of the process. Numbers, booleans, texts,
// arrays and dictionaries keep their type. A missing, truncated or corrupt file reads as empty settings
// (a corrupt file is kept beside as "settings.json.corrupt"); the next write replaces it. What a write cut
// short by a crash left beside the file is removed when the settings are read. Thread-safe. Nothing is
// written, moved or removed while another process holds the data directory (VanyxSDKPaths::
// heldDataDirectory): the settings read as that process left them, and a write is logged and lost.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
  // Every key of the settings file (not the records), in no fixed order.
  static std::vector<std::string> vanyxsdk_userDefaultKeys();

  // The settings file of the current data directory.
  static std::filesystem::path filePath();

  // Records: values written often or one per device (a frame counter, a device's advertisement), each in a
  // small file of its own in "settings.records" beside the settings file, written atomically, so that a
  // write costs the record rather than every setting. A record stored under its key in the settings file
  // (as every value was before) is read from there, and leaves it at its next write or removal. Writes land
  // in the order they were asked for, the background ones included, except that a write of a record whose
  // earlier write is still waiting joins it: the newest value lands once, in the earlier one's turn, so the
  // queue never holds more than one value of a record. What writes cut short by a crash left in the
  // records' folder is removed when the records of a data directory are first used.
  //
  // Stores `value` under `key`; durable when this returns. A null value removes the record.
  static void vanyxsdk_setRecord(const Value& value, std::string_view key);
  // Stores `value` under `key` as above without waiting: the value is read back at once, and `done` runs on
  // the records' writer with whether it (or a newer value of the key that joined it) is now durable.
  static void vanyxsdk_setRecordInBackground(const Value& value, std::string_view key,
                                             std::function<void(bool durable)> done);
  // The record stored under `key`, or null when there is none.
  static Value vanyxsdk_getRecord(std::string_view key);
  // Removes the record (from its own file and from the settings file); durable when this returns.
  static void vanyxsdk_removeRecord(std::string_view key);
  // The records' folder of the current data directory.
  static std::filesystem::path recordsPath();
};

}  // namespace vanyx
