// The message pieces of the Wi-Fi backup exchanges: transaction ids, the sealing of payloads that carry
// network passwords, and the fields read from a device's answer. Pure functions; answers are outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// A payload sealed for the device: "iv" (16 characters, used as the IV's ASCII bytes), "hmac" (Base64 of
// HMAC-SHA256 under K over the "data" text) and "data" (Base64 of AES-128-CBC of the compact JSON).
struct VanyxSealedWifiPayload {
  std::string iv;
  std::string hmac;
  std::string data;
};

// A fresh transaction id or IV text: 16 upper-case hexadecimal characters from the CSPRNG.
std::string vanyxWifiBackupRandomId();
// K: the first 16 bytes of HMAC-SHA256 keyed with the local key's UTF-8 bytes over the shared secret.
Bytes vanyxWifiBackupKey(const Bytes& sharedSecret, const std::string& localKey);
// Seals `payload` under K with the given IV text (16 characters); none when encryption fails.
std::optional<VanyxSealedWifiPayload> vanyxSealWifiBackupPayload(const Value& payload, const Bytes& sharedSecret,
                                                                 const std::string& localKey, const std::string& iv);

// The answer's transaction id: the top-level "tId", else the one inside "data"; empty when neither is text.
std::string vanyxWifiAnswerTId(const Value& message);
// "resCode" inside "data" as an integer (absent or unreadable: 0).
int64_t vanyxWifiAnswerResCode(const Value& message);
// The device's public key: "data"."pubkey" Base64-decoded, when it is a 65-byte uncompressed point form.
std::optional<Bytes> vanyxWifiAnswerPublicKey(const Value& message);

}  // namespace vanyx
