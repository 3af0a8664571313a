/*
 * Stores small items sealed under one keychain secret, either as base64 text in the settings store
 * or as files at a documents path. Both routes first build the full name from item, uid and
 * region, which serves as the storage key and also goes into the purpose the bytes are sealed for.
 * Saving runs from value to JSON text to sealed bytes, and reading runs the same steps backwards,
 * giving up at the first one that fails. The class keeps no state of its own; calls without an
 * owner take the user signed in at that moment.
 */
#include "ble/manager/ble_local_encryption.h"

#include <filesystem>

#include "account/smart_user.h"
#include "foundation/atomic_file.h"
#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/file_changes.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/safe_id.h"
#include "foundation/sealed_log.h"
#include "foundation/sdk_file.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "platform/system/keychain.h"

namespace vanyx {

namespace {

// Part of what every item is sealed for, so changing it would make all items stored so far
// unreadable.
constexpr std::string_view kPurposePrefix = "ble/local|";

// Each "/"-separated component a safe id (so a document name may name its folder, never climb out of it).
bool safeItemName(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
  // Checks one component per round: "a/b" tests "a", moves start past the slash, then tests "b"
  // and ends because no further slash is found.
  while (true) {
    const size_t slash = name.find('/', start);
    if (!vanyxsdk_isSafeId(name.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Bytes storeSecret() { return VanyxKeychain::shared()->secret(kVanyxBLELocalStoreSecretName); }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string purposeOf(std::string_view fullName) { return std::string(kPurposePrefix) + std::string(fullName); }

// Seals and stores `plain` in the settings store; nothing is written when any part fails (an older value stays).
void saveSetting(const Bytes& plain, std::string_view name) {
  // The full name is worked out once and used for both the sealing and the storage key; the two
  // must agree or readSetting() could not open the item.
  auto key = VanyxBLELocalEncryption::userDefaultKey(name);
  if (!key) return;
  const Bytes secret = storeSecret();
  if (secret.empty()) return;
  const Bytes sealed = VanyxBLELocalEncryption::seal(plain, *key, secret);
  if (sealed.empty()) return;
  // Sealed bytes are binary, so they are kept as base64 text; readSetting() rejects a stored value
  // that is not a string.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(vanyxsdk_base64Encode(sealed), *key);
}

// An unsafe name, a missing value, bad base64, a missing secret and a failed opening all read as
// none, so callers cannot tell them apart.
std::optional<Bytes> readSetting(std::string_view name) {
  auto key = VanyxBLELocalEncryption::userDefaultKey(name);
  if (!key) return std::nullopt;
  const Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault(*key);
  if (!stored.is_string()) return std::nullopt;
  auto sealed = vanyxsdk_base64Decode(stored.get<std::string>());
  if (!sealed) return std::nullopt;
  const Bytes secret = storeSecret();
  if (secret.empty()) return std::nullopt;
  return VanyxBLELocalEncryption::open(*sealed, *key, secret);
}

}  // namespace

std::optional<std::string> VanyxBLELocalEncryption::userDefaultKey(std::string_view name) {
  return userDefaultKey(name, currentOwner());
}

VanyxBLELocalOwner VanyxBLELocalEncryption::currentOwner() {
  auto& user = VanyxSmartUser::sharedInstance();
  return VanyxBLELocalOwner{user.uid(), user.regionCode()};
}

std::optional<std::string> VanyxBLELocalEncryption::userDefaultKey(std::string_view name,
                                                                   const VanyxBLELocalOwner& owner) {
  // Item "cache" of uid "u1" in region "EU" becomes "cache_u1_EU". All three parts are checked
  // because the result also serves as a file path, where a stray separator would lead to another
  // folder.
  if (!safeItemName(name) || !vanyxsdk_isSafeId(owner.uid) || !vanyxsdk_isSafeId(owner.region)) return std::nullopt;
  return std::string(name) + "_" + owner.uid + "_" + owner.region;
}

// The purpose is bound into the sealed bytes, so open() must be given the same full name that was
// used here. An empty result means that nothing may be stored, and the save methods test for it.
Bytes VanyxBLELocalEncryption::seal(const Bytes& plain, std::string_view fullName, const Bytes& secret) {
  if (secret.empty()) return {};
  return vanyxsdk_sealFile(plain, secret, purposeOf(fullName));
}

std::optional<Bytes> VanyxBLELocalEncryption::open(const Bytes& sealed, std::string_view fullName,
                                                   const Bytes& secret) {
  if (secret.empty()) return std::nullopt;
  VanyxError why;
  auto plain = vanyxsdk_openSealedFile(sealed, secret, purposeOf(fullName), &why);
  // Only the item's name and the reason are logged, not its content.
  if (!plain) VANYX_LOGW(kVanyxSmartBLEKitLogModule, "ble local item {} discarded: {}", fullName, why.message);
  return plain;
}

double VanyxBLELocalEncryption::doubleFromPlain(const Bytes& plain) {
  // The view carries an explicit length because the bytes are not zero-terminated.
  auto value = vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  if (!value) return 0;
  // A number reads as itself (1.5 stays 1.5); numeric text as its value.
  if (value->is_number() || value->is_string()) return vanyxsdk_toDouble(*value);
  return 0;
}

std::optional<Value> VanyxBLELocalEncryption::valueFromPlain(const Bytes& plain) {
  return vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

void VanyxBLELocalEncryption::saveLocalEncryptionUserDefalutDouble(double value, std::string_view name) {
  // The number is sealed as its text form, which doubleFromPlain() parses again as JSON.
  saveSetting(bytesOf(vanyxsdk_toString(Value(value))), name);
}

double VanyxBLELocalEncryption::getLocalEncryptionUserDefalutDouble(std::string_view name) {
  auto plain = readSetting(name);
  // A stored 0 and an absent item look the same to the caller.
  return plain ? doubleFromPlain(*plain) : 0;
}

void VanyxBLELocalEncryption::saveLocalEncryptionData(const Bytes& data, std::string_view name) { saveSetting(data, name); }

std::optional<Bytes> VanyxBLELocalEncryption::localEncryptionUserDefalutToData(std::string_view name) {
  return readSetting(name);
}

void VanyxBLELocalEncryption::deleteLocalDataWithKey(std::string_view name) {
  if (auto key = userDefaultKey(name)) VanyxSDKUserDefault::vanyxsdk_removeUserDefault(*key);
}

void VanyxBLELocalEncryption::saveLocalEncryptionUserDefalutData(const Value& value, std::string_view name) {
  auto text = vanyxsdk_JSONString(value);
  if (!text) return;
  saveSetting(bytesOf(*text), name);
}

std::optional<Value> VanyxBLELocalEncryption::getLocalEncryptionUserDefalutData(std::string_view name) {
  auto plain = readSetting(name);
  if (!plain) return std::nullopt;
  auto value = valueFromPlain(*plain);
  // The save side accepts other JSON values too, but a stored array stops here and reads as none.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

void VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(const Value& value, std::string_view name) {
  // Drops the result, so a caller that must know whether the document was written has to use the
  // overload with an owner.
  saveLocalEncryptionDocumentData(value, name, currentOwner());
}

bool VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(const Value& value, std::string_view name,
                                                              const VanyxBLELocalOwner& owner) {
  if (!value.is_object()) return false;
  auto key = userDefaultKey(name, owner);
  auto text = vanyxsdk_JSONString(value);
  if (!key || !text) return false;
  // A missing secret needs no test of its own here: seal() then answers empty bytes, and the
  // method returns before it touches the disk.
  const Bytes secret = storeSecret();
  const Bytes sealed = seal(bytesOf(*text), *key, secret);
  if (sealed.empty()) return false;
  const std::filesystem::path path = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key);
  // A name such as "history/dev1" puts the file in a subfolder, which has to exist before the file
  // can be written.
  VanyxSDKFile::sharedInstance().vanyxsdk_mkdirAtPath(path.parent_path().string());
  if (!vanyxsdk_writeFileAtomically(path, sealed)) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "ble local document {} could not be written", *key);
    return false;
  }
  return true;
}

// Returns whatever JSON value the file holds and treats an unreadable file like an absent one. The
// overload with an owner also checks for a dictionary and reports the difference.
std::optional<Value> VanyxBLELocalEncryption::getLocalEncryptionDocumentData(std::string_view name) {
  auto key = userDefaultKey(name);
  if (!key) return std::nullopt;
  auto file = vanyxsdk_readFile(VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key));
  if (!file) return std::nullopt;
  auto plain = open(*file, *key, storeSecret());
  if (!plain) return std::nullopt;
  return valueFromPlain(*plain);
}

std::optional<Value> VanyxBLELocalEncryption::getLocalEncryptionDocumentData(std::string_view name,
                                                                             const VanyxBLELocalOwner& owner,
                                                                             bool* unreadable) {
  // Cleared first, so that the early returns for an unsafe name or a file that could not be read
  // leave it false.
  if (unreadable) *unreadable = false;
  auto key = userDefaultKey(name, owner);
  if (!key) return std::nullopt;
  auto file = vanyxsdk_readFile(VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key));
  if (!file) return std::nullopt;
  auto plain = open(*file, *key, storeSecret());
  auto value = plain ? valueFromPlain(*plain) : std::nullopt;
  // Reached only when file bytes were read. A failed opening, text that is no JSON and JSON that
  // is no dictionary all count as unreadable, and so does a keychain that gives no secret,
  // although the file itself may then be intact.
  if (!value || !value->is_object()) {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> VanyxBLELocalEncryption::moveLocalEncryptionDocumentAside(std::string_view name,
                                                                                     const VanyxBLELocalOwner& owner) {
  auto key = userDefaultKey(name, owner);
  if (!key) return std::nullopt;
  const std::filesystem::path path = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key);
  // With an error code the check does not throw; a path that cannot be examined is treated as
  // having nothing to move.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::filesystem::path aside = path;
  // At second 1000 the file "cache_u1_EU" becomes "cache_u1_EU.unreadable-1000". Its bytes stay
  // sealed for the old full name, so opening them later takes that name and not the new file name.
  aside += ".unreadable-" + std::to_string(static_cast<int64_t>(Clock::wallSecondsSince1970()));
  if (!vanyxsdk_moveFile(path, aside)) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "ble local document {} could not be moved aside", *key);
    return std::nullopt;
  }
  return aside.string();
}

std::optional<std::filesystem::path> VanyxBLELocalEncryption::documentPath(std::string_view name,
                                                                           const VanyxBLELocalOwner& owner) {
  auto key = userDefaultKey(name, owner);
  if (!key) return std::nullopt;
  return std::filesystem::path(VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key));
}

std::unique_ptr<VanyxSealedLog> VanyxBLELocalEncryption::documentLog(std::string_view name,
                                                                     const VanyxBLELocalOwner& owner) {
  auto key = userDefaultKey(name, owner);
  if (!key) return nullptr;
  const std::filesystem::path path = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key);
  // The folder is made before the log is handed out, since an item name may contain folders. The
  // log uses the path that documentPath() answers for the same name and owner.
  VanyxSDKFile::sharedInstance().vanyxsdk_mkdirAtPath(path.parent_path().string());
  return std::make_unique<VanyxSealedLog>(path, storeSecret(), purposeOf(*key));
}

void VanyxBLELocalEncryption::deleteLocalEncryptionDocumentData(std::string_view name) {
  auto key = userDefaultKey(name);
  if (!key) return;
  auto& files = VanyxSDKFile::sharedInstance();
  const std::string path = files.vanyxsdk_getAtDocumentPath(*key);
  if (files.vanyxsdk_fileExistsAtPath(path)) files.vanyxsdk_delFileAtPath(path);
}

}  // namespace vanyx
