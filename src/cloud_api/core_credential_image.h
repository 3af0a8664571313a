// The credential image ("v_s.bmp") that an app ships and the SDK reads at start-up: a valid 24-bit BMP whose
// pixel bytes carry a sealed credential record.
//
// Image. BITMAPFILEHEADER + BITMAPINFOHEADER (40 bytes), 24 bits per pixel, no compression, width 64, rows
// padded to 4 bytes. The "stream" is the pixel bytes of each row without its padding, rows in file order.
// The stream starts with the record length (u32, little-endian) followed by the record; the rest is random.
//
// Record, version 2 (all integers little-endian):
//   "VXCI" | version u8 = 2 | 3 zero bytes | salt[16] | ciphertext | mac[32] | digest[32]
//   encKey = HMAC-SHA256(key = app secret, "vanyx-credential-enc-v1" || salt)
//   macKey = HMAC-SHA256(key = app secret, "vanyx-credential-mac-v1" || salt)
//   ciphertext = AES-256-CBC with PKCS#7 padding and a zero IV (the key is unique per image through the salt)
//                of the compact JSON {"appKey", "bundleId", "secret" (the 32-byte image secret as hex),
//                "zigbeeActiveKey", "broadcastKey", "sendKey"}
//   mac = HMAC-SHA256(macKey, every byte before the mac)
//   digest = SHA-256 of every byte before the digest: a damaged or cut file is told apart from a record made
//            with another app secret. Version 1 records (no digest) are still read; for them the two cases
//            give the same error.
// The mac is checked (in constant time) before anything is decrypted; only the holder of the app secret can
// make or read a record, and a record made for one app key or bundle id is refused by another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud_api/smart_core_errors.h"
#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

// What a credential image holds.
struct VanyxCoreCredentialRecord {
  std::string appKey;
  std::string bundleId;
  Bytes imageSecret;  // 32 bytes
  std::string zigbeeActiveKey;
  std::string broadcastKey;
  std::string sendKey;

  bool operator==(const VanyxCoreCredentialRecord&) const = default;
};

class VanyxCoreCredentialImage {
 public:
  static constexpr size_t kImageSecretLength = 32;

  // The BMP bytes of a record sealed with `appSecret` (fresh salt and filler each time).
  static Bytes write(const VanyxCoreCredentialRecord& record, std::string_view appSecret);

  // Reads and unseals the record of a BMP. Fails with the domain's errors; never reads out of bounds.
  static std::optional<VanyxError> read(const Bytes& image, std::string_view appSecret,
                                        VanyxCoreCredentialRecord& record);
  // read(), then refuses a record issued for another app key or bundle id.
  static std::optional<VanyxError> open(const Bytes& image, std::string_view appKey, std::string_view appSecret,
                                        std::string_view bundleId, VanyxCoreCredentialRecord& record);
};

}  // namespace vanyx
