#include "device/wifi_backup_codec.h"

#include <cctype>

#include "foundation/base64.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/hmac.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {
constexpr size_t kWifiBackupKeySize = 16;
constexpr size_t kWifiBackupPointSize = 65;  // 0x04, X, Y

// The text of `key` in a dictionary; empty when missing or not a string.
std::string wifiAnswerText(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Value& wifiAnswerData(const Value& message) {
  static const Value kNone;
  if (!message.is_object()) return kNone;
  auto it = message.find("data");
  return it == message.end() ? kNone : *it;
}
}  // namespace

std::string vanyxWifiBackupRandomId() {
  std::string hex = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

Bytes vanyxWifiBackupKey(const Bytes& sharedSecret, const std::string& localKey) {
  Bytes mac = vanyxsdk_hmacSHA256DataWithKey(sharedSecret, localKey);
  mac.resize(kWifiBackupKeySize);
  return mac;
}

std::optional<VanyxSealedWifiPayload> vanyxSealWifiBackupPayload(const Value& payload, const Bytes& sharedSecret,
                                                                 const std::string& localKey, const std::string& iv) {
  auto text = vanyxsdk_JSONString(payload);
  if (!text || iv.size() != kWifiBackupKeySize) return std::nullopt;
  const Bytes key = vanyxWifiBackupKey(sharedSecret, localKey);
  auto cipher = vanyxsdk_aes128CBCEncryptWithKeyData(Bytes(text->begin(), text->end()), key, Bytes(iv.begin(), iv.end()));
  if (!cipher) return std::nullopt;
  VanyxSealedWifiPayload sealed;
  sealed.iv = iv;
  sealed.data = vanyxsdk_base64Encode(*cipher);
  // The tag covers the Base64 text, not the raw ciphertext.
  sealed.hmac = vanyxsdk_base64Encode(vanyxsdk_hmacSHA256DataWithKeyData(Bytes(sealed.data.begin(), sealed.data.end()), key));
  return sealed;
}

std::string vanyxWifiAnswerTId(const Value& message) {
  std::string tId = wifiAnswerText(message, "tId");
  if (tId.empty()) tId = wifiAnswerText(wifiAnswerData(message), "tId");
  return tId;
}

int64_t vanyxWifiAnswerResCode(const Value& message) {
  const Value& data = wifiAnswerData(message);
  if (!data.is_object()) return 0;
  return vanyxsdk_toInt(data.value("resCode", Value()));
}

std::optional<Bytes> vanyxWifiAnswerPublicKey(const Value& message) {
  auto key = vanyxsdk_base64Decode(wifiAnswerText(wifiAnswerData(message), "pubkey"));
  if (!key || key->size() != kWifiBackupPointSize || (*key)[0] != 0x04) return std::nullopt;
  return key;
}

}  // namespace vanyx
