#include "account/user_session_store.h"

#include "foundation/atomic_file.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/compare.h"
#include "foundation/crypto/hmac.h"
#include "foundation/error_table.h"
#include "foundation/file_changes.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "platform/system/keychain.h"
#include "sdk/smart_sdk.h"
#include "foundation/json.h"

namespace vanyx {
namespace {
constexpr std::string_view kSessionMagic = "VSES";
constexpr uint8_t kSessionVersion = 2;
constexpr size_t kSessionIvLength = 16;
constexpr size_t kSessionMacLength = 32;
constexpr size_t kMaxUidLength = 128;

Bytes deriveKey(std::string_view storeKey, std::string_view purpose, std::string_view installationId,
                std::string_view uid) {
  std::string label = "vanyx-session-v2|" + std::string(purpose) + "|" + std::string(installationId) + "|" +
                      std::string(uid);
  return vanyxsdk_hmacSHA256DataWithKey(Bytes(label.begin(), label.end()), storeKey);
}

std::optional<VanyxSmartUserRecord> refuseSession(VanyxError* error, std::string_view why) {
  if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, why);
  return std::nullopt;
}

std::string storeKey() {
  Value setting = VanyxSmartSDK::sharedInstance().valueForKey(VanyxUserSessionStore::kStoreKeySetting);
  if (setting.is_string() && !setting.get<std::string>().empty()) return setting.get<std::string>();
  const Bytes secret = VanyxKeychain::shared()->secret(VanyxUserSessionStore::kStoreKeySecret);
  return std::string(secret.begin(), secret.end());
}

}  // namespace

std::filesystem::path VanyxUserSessionStore::filePath() {
  return VanyxSDKPaths::dataDirectory() / "account" / "user_session";
}

Bytes VanyxUserSessionStore::seal(const VanyxSmartUserRecord& record, std::string_view key,
                                  std::string_view installationId) {
  return sealText(record.uid, record.toJson().dump(), key, installationId);
}

Bytes VanyxUserSessionStore::sealText(std::string_view uid, std::string_view plain, std::string_view key,
                                      std::string_view installationId) {
  // Without a key (the keychain could not give one) nothing is stored.
  if (key.empty() || uid.empty() || uid.size() > kMaxUidLength) return {};
  Bytes iv = vanyxsdk_randomBytes(kSessionIvLength);
  auto cipher = vanyxsdk_aesCipher(VanyxAESMode::CBC, true, deriveKey(key, "enc", installationId, uid), iv,
                                   Bytes(plain.begin(), plain.end()), true);
  if (!cipher) return {};
  ByteWriter out;
  out.string(kSessionMagic).u8(kSessionVersion).u16be(static_cast<uint16_t>(uid.size())).string(uid);
  out.bytes(iv).bytes(*cipher);
  Bytes mac = vanyxsdk_hmacSHA256DataWithKeyData(out.data(), deriveKey(key, "mac", installationId, uid));
  out.bytes(mac);
  return out.take();
}

std::optional<VanyxSmartUserRecord> VanyxUserSessionStore::open(const Bytes& file, std::string_view key,
                                                                std::string_view installationId,
                                                                VanyxError* error) {
  if (key.empty()) return refuseSession(error, "no session store key");
  if (file.size() < kSessionMagic.size() + 3 + kSessionIvLength + 16 + kSessionMacLength) {
    return refuseSession(error, "session file too short");
  }
  ByteReader reader(std::span<const uint8_t>(file.data(), file.size() - kSessionMacLength));
  auto magic = reader.string(kSessionMagic.size());
  auto version = reader.u8();
  if (!magic || *magic != kSessionMagic || !version || *version != kSessionVersion) return refuseSession(error, "not a session file");
  auto uidLength = reader.u16be();
  if (!uidLength || *uidLength == 0 || *uidLength > kMaxUidLength) return refuseSession(error, "bad uid length");
  auto uid = reader.string(*uidLength);
  auto iv = reader.bytes(kSessionIvLength);
  auto cipher = reader.rest();
  if (!uid || !iv || !cipher || cipher->empty() || cipher->size() % 16 != 0) {
    return refuseSession(error, "session file truncated");
  }
  // Authenticate before anything is decrypted or parsed.
  Bytes expected = vanyxsdk_hmacSHA256DataWithKeyData(Bytes(file.begin(), file.end() - kSessionMacLength),
                                                      deriveKey(key, "mac", installationId, *uid));
  if (!vanyxsdk_constantTimeEquals(expected, std::span<const uint8_t>(file.data() + file.size() - kSessionMacLength,
                                                                      kSessionMacLength))) {
    return refuseSession(error, "session file does not verify (changed, or written by another installation or key)");
  }
  auto plain = vanyxsdk_aesCipher(VanyxAESMode::CBC, false, deriveKey(key, "enc", installationId, *uid), *iv,
                                  Bytes(cipher->begin(), cipher->end()), true);
  if (!plain) return refuseSession(error, "session file does not decrypt");
  Value json = vanyxsdk_objectFromJSONData(*plain).value_or(Value(Value::value_t::discarded));
  auto record = VanyxSmartUserRecord::fromJson(json, error);
  if (!record) return std::nullopt;
  if (record->uid != *uid) return refuseSession(error, "session file of another user");
  return record;
}

bool VanyxUserSessionStore::save(const VanyxSmartUserRecord& record) {
  Bytes file = seal(record, storeKey(), VanyxSmartSDK::sharedInstance().uuid());
  if (file.empty() || !vanyxsdk_writeFileAtomically(filePath(), file)) {
    VANYX_LOGE(kVanyxSmartUserLogModule, "the session could not be stored");
    return false;
  }
  return true;
}

std::optional<VanyxSmartUserRecord> VanyxUserSessionStore::load(VanyxError* error) {
  auto path = filePath();
  auto file = vanyxsdk_readFile(path);
  if (!file) return refuseSession(error, "no stored session");
  VanyxError why;
  auto record = open(*file, storeKey(), VanyxSmartSDK::sharedInstance().uuid(), &why);
  if (!record) {
    VANYX_LOGW(kVanyxSmartUserLogModule, "stored session discarded: {}", why.message);
    clear();
    if (error) *error = why;
  }
  return record;
}

void VanyxUserSessionStore::clear() {
  // Refused in a data directory that another process holds: its session stays that process's own.
  if (!vanyxsdk_removeFile(filePath())) VANYX_LOGW(kVanyxSmartUserLogModule, "the stored session was not removed");
}

}  // namespace vanyx
