/*
 * Seals and opens AES-128-GCM frames that carry the IV in front of the ciphertext and the tag
 * behind it. JSON bodies are dumped to text and go through the raw-byte sealer, so both kinds
 * share one layout. Opening reverses this and gives a body only once the tag has verified. No
 * state is kept between calls.
 */
#include "testbed/relay/relay_frame.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace vanyx::testbed {

namespace {

using RelayCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
constexpr size_t kRelayTestbedIVSize = 12;
constexpr size_t kRelayTestbedTagSize = 16;

}  // namespace

// `key` must hold at least 16 bytes, as AES-128 reads that many from its start. With a 12-byte IV,
// 20 bytes of plaintext give a 48-byte frame: ciphertext at offset 12, tag at 32.
std::vector<uint8_t> sealRelayBytes(const std::vector<uint8_t>& plain, const std::string& key,
                                    std::vector<uint8_t> iv) {
  if (iv.empty()) {
    iv.resize(kRelayTestbedIVSize);
    RAND_bytes(iv.data(), static_cast<int>(iv.size()));
  }
  RelayCipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::vector<uint8_t> out(iv);
  out.resize(iv.size() + plain.size() + kRelayTestbedTagSize);
  int len = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, reinterpret_cast<const uint8_t*>(key.data()),
                     iv.data());
  EVP_EncryptUpdate(ctx.get(), out.data() + iv.size(), &len, plain.data(), static_cast<int>(plain.size()));
  int tail = 0;
  EVP_EncryptFinal_ex(ctx.get(), out.data() + iv.size() + len, &tail);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kRelayTestbedTagSize,
                      out.data() + iv.size() + plain.size());
  return out;
}

std::vector<uint8_t> sealRelayFrame(const nlohmann::json& body, const std::string& key, std::vector<uint8_t> iv) {
  std::string text = body.dump();
  return sealRelayBytes(std::vector<uint8_t>(text.begin(), text.end()), key, std::move(iv));
}

std::optional<nlohmann::json> openRelayFrame(const std::vector<uint8_t>& frame, const std::string& key) {
  // The smallest frame is 28 bytes, an IV and a tag around no ciphertext; the check also keeps the
  // subtraction below from wrapping.
  if (frame.size() < kRelayTestbedIVSize + kRelayTestbedTagSize || key.size() < 16) return std::nullopt;
  size_t cipherSize = frame.size() - kRelayTestbedIVSize - kRelayTestbedTagSize;
  RelayCipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The extra byte keeps the buffer non-empty when there is no ciphertext.
  std::vector<uint8_t> plain(cipherSize + 1);
  int len = 0;
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, reinterpret_cast<const uint8_t*>(key.data()),
                     frame.data());
  EVP_DecryptUpdate(ctx.get(), plain.data(), &len, frame.data() + kRelayTestbedIVSize,
                    static_cast<int>(cipherSize));
  std::vector<uint8_t> tag(frame.end() - kRelayTestbedTagSize, frame.end());
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kRelayTestbedTagSize, tag.data());
  int tail = 0;
  // Final compares the tag set just above, so the plaintext must not be used before this succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) return std::nullopt;
  auto body = nlohmann::json::parse(plain.begin(), plain.begin() + len + tail, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

}  // namespace vanyx::testbed
