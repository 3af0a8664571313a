// VanyxBLELocalEncryption: the sealed local store of the BLE side (offline report caches, history and
// big-data records waiting for upload, the cloud time stamp, big-data bookkeeping). Each item lives either in
// the settings store or as a file under the documents folder, under its full name "<item>_<uid>_<region>" of
// the signed-in user, so items of another user or region are never read.
//
// Every item is a sealed file (foundation/crypto/sealed_file) under the keychain's secret "ble_local_store",
// its full name being the purpose: an item changed in any byte, or moved under another name, reads as absent.
// Values are JSON text (only the SDK reads these items). Item names, uid and region must be safe ids (a
// document name may have folders, each a safe id); with an unsafe name nothing is stored and nothing is read.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSealedLog;

// The user and region a stored item belongs to. Work that outlives the moment it started (a report filed
// offline later, say) captures its owner then, so a sign-out in between cannot file it under the next user.
struct VanyxBLELocalOwner {
  std::string uid;
  std::string region;
  bool operator==(const VanyxBLELocalOwner&) const = default;
};

// The keychain secret the store is sealed under.
inline constexpr std::string_view kVanyxBLELocalStoreSecretName = "ble_local_store";

class VanyxBLELocalEncryption {
 public:
  // ---- settings-store items ----
  // A number; reads back 0 when absent or unreadable.
  static void saveLocalEncryptionUserDefalutDouble(double value, std::string_view name);
  static double getLocalEncryptionUserDefalutDouble(std::string_view name);
  // Raw bytes (the second argument is the item name, not a path).
  static void saveLocalEncryptionData(const Bytes& data, std::string_view name);
  static std::optional<Bytes> localEncryptionUserDefalutToData(std::string_view name);
  static void deleteLocalDataWithKey(std::string_view name);
  // A dictionary or an array; reads back only a dictionary.
  static void saveLocalEncryptionUserDefalutData(const Value& value, std::string_view name);
  static std::optional<Value> getLocalEncryptionUserDefalutData(std::string_view name);

  // ---- document files ----
  // A dictionary (anything else is not stored), written atomically to the documents path of the full name.
  static void saveLocalEncryptionDocumentData(const Value& value, std::string_view name);
  static std::optional<Value> getLocalEncryptionDocumentData(std::string_view name);
  static void deleteLocalEncryptionDocumentData(std::string_view name);

  // "<name>_<uid>_<region>" of the signed-in user; none when a part is not a safe id.
  static std::optional<std::string> userDefaultKey(std::string_view name);

  // ---- document files of a given owner ----
  // The signed-in user and region now.
  static VanyxBLELocalOwner currentOwner();
  static std::optional<std::string> userDefaultKey(std::string_view name, const VanyxBLELocalOwner& owner);
  // Answers whether the document is in place (false: nothing to store, or a step failed and the old file stays).
  static bool saveLocalEncryptionDocumentData(const Value& value, std::string_view name, const VanyxBLELocalOwner& owner);
  // The owner's document: none when absent. A file that exists but does not open or is no dictionary also
  // reads as none, with `*unreadable` set (when given).
  static std::optional<Value> getLocalEncryptionDocumentData(std::string_view name, const VanyxBLELocalOwner& owner,
                                                             bool* unreadable);
  // Renames the owner's document to "<file>.unreadable-<seconds since 1970>" beside it, so that a new one can
  // start without destroying the old bytes; answers the new path, none when there was nothing to move.
  static std::optional<std::string> moveLocalEncryptionDocumentAside(std::string_view name,
                                                                     const VanyxBLELocalOwner& owner);
  // Where the owner's document lives; none when a part is not a safe id.
  static std::optional<std::filesystem::path> documentPath(std::string_view name, const VanyxBLELocalOwner& owner);
  // A log of entries sealed one by one at the owner's document path, for an item that changes a little at a
  // time (foundation/sealed_log.h). Its entries are sealed like a document (the store's secret, the full name
  // as purpose), so an entry moved into another item's log or another user's opens nothing. None when a part
  // is not a safe id.
  static std::unique_ptr<VanyxSealedLog> documentLog(std::string_view name, const VanyxBLELocalOwner& owner);

  // ---- the sealed form, for readers of stored bytes ----
  // The item's bytes sealed for its full name; empty when the keychain gives no secret.
  static Bytes seal(const Bytes& plain, std::string_view fullName, const Bytes& secret);
  // The plain bytes of a sealed item, or none when it does not open.
  static std::optional<Bytes> open(const Bytes& sealed, std::string_view fullName, const Bytes& secret);
  // A stored double's plain text as the store reads it (a JSON number or numeric text; else 0).
  static double doubleFromPlain(const Bytes& plain);
  // A stored document's or dictionary's plain text as the store reads it; none when it is no JSON.
  static std::optional<Value> valueFromPlain(const Bytes& plain);
};

}  // namespace vanyx
