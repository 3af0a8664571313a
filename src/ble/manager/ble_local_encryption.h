// VanyxBLELocalEncryption: the BLE layer's store of small private records (offline caches, node records),
// kept in the SDK's settings store under names made per signed-in user and region ("<name>_<uid>_<region>"),
// so two users of one phone never read each other's entries. Each entry is a sealed blob (AES-256-GCM under a
// keychain secret, the storage name as its purpose): an entry changed, copied under another name or written in
// any other form reads as absent. The beacon store is this same store (beacon/beacon_manager), so both offline
// caches read the same entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLELocalEncryption {
 public:
  // The keychain secret that seals the entries.
  static constexpr std::string_view kSecretName = "ble_local_store";

  // "<name>_<uid>_<region>" of the signed-in user; none when the user id or the region is no safe id (no user
  // signed in, or a name that could reach outside the store), in which case nothing is stored or read.
  static std::optional<std::string> userDefaultKey(std::string_view name);

  // Seals the bytes and stores them under the storage name; an entry is left as it was when sealing fails.
  static void saveLocalEncryptionData(const Bytes& data, std::string_view name);
  // The bytes stored under the name, or none (absent, not sealed by this store, or for another name).
  static std::optional<Bytes> localEncryptionUserDefalutToData(std::string_view name);
  static void deleteLocalDataWithKey(std::string_view name);

  // A dictionary or list stored as its JSON text; anything else is not stored.
  static void saveLocalEncryptionUserDefalutData(const Value& object, std::string_view name);
  // The stored value when it opens, parses and is a dictionary; otherwise none.
  static std::optional<Value> getLocalEncryptionUserDefalutData(std::string_view name);

  static void saveLocalEncryptionUserDefalutDouble(double value, std::string_view name);
  // 0 when there is no entry or it does not read as a number.
  static double getLocalEncryptionUserDefalutDouble(std::string_view name);
};

}  // namespace vanyx
