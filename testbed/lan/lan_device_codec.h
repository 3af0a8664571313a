// The device side of the LAN frames, written from the frame formats on OpenSSL alone so that the SDK's
// coder meets an independent peer in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/bytes.h"

namespace vanyx::testbed::lan {

Bytes ecbEncrypt(const Bytes& plain, const Bytes& key);
std::optional<Bytes> ecbDecrypt(const Bytes& cipher, const Bytes& key);
// Ciphertext || tag.
Bytes gcmEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv, const Bytes& aad);
std::optional<Bytes> gcmDecrypt(const Bytes& sealed, const Bytes& key, const Bytes& iv, const Bytes& aad);
Bytes hmac(const Bytes& data, const Bytes& key);
Bytes randomBytes(size_t n);
Bytes toBytes(const std::string& text);
std::optional<Bytes> base64Decode(const std::string& text);
// Lower-case hexadecimal text to bytes.
std::optional<Bytes> hexDecode(const std::string& text);

// A frame the device received from the app.
struct AppFrame {
  uint32_t index = 0;
  uint32_t type = 0;
  Bytes payload;  // as carried: encrypted for legacy frames, the plaintext for 3.5 frames
};

// Legacy frames: with `code` a device frame (return code ahead of the payload); with `hmacKey` the HMAC
// form, else the CRC form.
Bytes legacyFrame(uint32_t index, uint32_t type, std::optional<uint32_t> code, const Bytes& payload,
                  const std::optional<Bytes>& hmacKey);
// 3.5 frame with a fresh random nonce; `plain` already holds the return code for device frames.
Bytes gcmFrame(uint32_t index, uint32_t type, const Bytes& plain, const Bytes& key);

// Parses an app frame. Legacy: CRC or HMAC checked (`hmacKey` selects the HMAC form). 3.5: decrypted.
std::optional<AppFrame> parseLegacyAppFrame(const Bytes& frame, const std::optional<Bytes>& hmacKey);
std::optional<AppFrame> parseGcmAppFrame(const Bytes& frame, const Bytes& key);

// Takes whole frames of one family from a byte stream.
class StreamCutter {
 public:
  explicit StreamCutter(bool gcm) : gcm_(gcm) {}
  void add(const uint8_t* data, size_t size) { buffer_.insert(buffer_.end(), data, data + size); }
  std::optional<Bytes> take();

 private:
  bool gcm_;
  Bytes buffer_;
};

// The 15-byte version header: 3 version characters, 4 zero bytes, s, o.
Bytes versionHeader(const std::string& version, uint32_t s, uint32_t o);

}  // namespace vanyx::testbed::lan
