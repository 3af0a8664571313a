#include "testbed/pairing/legacy_ap_receiver.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

namespace vanyx::testbed {

namespace {

uint32_t receiverRead32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::optional<Bytes> receiverEcbDecrypt(const Bytes& cipher, const Bytes& key) {
  if (key.size() != 16 || cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes plain(cipher.size() + 16);
  int written = 0, last = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &last) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(written + last));
  return plain;
}

}  // namespace

std::optional<LegacyApMessage> decodeLegacyApFrame(const Bytes& frame, const Bytes& legacyKey) {
  if (frame.size() < 24 || receiverRead32(frame, 0) != 0x000055AA ||
      receiverRead32(frame, frame.size() - 4) != 0x0000AA55) {
    return std::nullopt;
  }
  const uint32_t length = receiverRead32(frame, 12);
  if (length != frame.size() - 16) return std::nullopt;
  const size_t crcAt = frame.size() - 8;
  if (receiverRead32(frame, crcAt) != static_cast<uint32_t>(crc32(0, frame.data(), static_cast<uInt>(crcAt)))) {
    return std::nullopt;
  }
  LegacyApMessage message;
  message.command = receiverRead32(frame, 8);
  Bytes body(frame.begin() + 16, frame.begin() + static_cast<long>(crcAt));
  if (message.command == 20) {
    auto plain = receiverEcbDecrypt(body, legacyKey);
    if (!plain) return std::nullopt;
    body = std::move(*plain);
  } else if (message.command != 1) {
    return std::nullopt;
  }
  message.body = Value::parse(body.begin(), body.end(), nullptr, false);
  if (message.body.is_discarded()) return std::nullopt;
  return message;
}

}  // namespace vanyx::testbed
