/*
 * Builds and parses the two LAN frame families: legacy frames closed by a CRC or an HMAC, and 3.5
 * frames sealed with AES-GCM. StreamCutter only finds frame boundaries in received bytes; the
 * parsers then check length and integrity before giving out a payload. Legacy payloads pass
 * through as they are, so encrypting them with the ECB functions is left to the caller, while the
 * 3.5 functions encrypt and decrypt themselves. Integers are big-endian throughout.
 */
#include "testbed/lan/lan_device_codec.h"

#include <algorithm>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vanyx::testbed::lan {

namespace {

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128 reads exactly 16 key bytes, so a 6-byte key gets ten zeros appended and a 20-byte key
// loses its last four. hmac() does not come through here and uses the key at its full length.
Bytes key16(const Bytes& key) {
  Bytes k(16, 0);
  std::copy_n(key.begin(), std::min<size_t>(16, key.size()), k.begin());
  return k;
}

void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The caller makes sure that at + 4 bytes exist; nothing is checked here.
uint32_t get32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::optional<Bytes> ecb(const Bytes& in, const Bytes& key, bool enc) {
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes k = key16(key);
  EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k.data(), nullptr, enc);
  // Padding adds 1 to 16 bytes when encrypting, so 16 bytes of plaintext become 32. When
  // decrypting, bad padding makes the final call fail, which is how a wrong key usually shows.
  Bytes out(in.size() + 16);
  int a = 0, b = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size())) != 1) return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + a, &b) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(a + b));
  return out;
}

}  // namespace

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::optional<Bytes> base64Decode(const std::string& text) {
  if (text.empty() || text.size() % 4) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  int n = EVP_DecodeBlock(out.data(), in, static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" gives 3, and taking off the two
  // '=' leaves the 1 real byte.
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// Empty text gives an empty value, unlike base64Decode(), which refuses it. Upper-case digits are
// refused.
std::optional<Bytes> hexDecode(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

Bytes ecbEncrypt(const Bytes& plain, const Bytes& key) { return *ecb(plain, key, true); }
std::optional<Bytes> ecbDecrypt(const Bytes& cipher, const Bytes& key) {
  if (cipher.empty() || cipher.size() % 16) return std::nullopt;
  return ecb(cipher, key, false);
}

Bytes gcmEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv, const Bytes& aad) {
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes k = key16(key);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  // The IV length has to be set after the cipher is chosen and before the IV is handed over, hence
  // the initialisation in two steps.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), iv.data());
  int n = 0;
  if (!aad.empty()) EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  Bytes out(plain.size() + 16);
  int a = 0, b = 0;
  EVP_EncryptUpdate(ctx.get(), out.data(), &a, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b);
  out.resize(static_cast<size_t>(a + b) + 16);
  // The tag exists only once the final call has run; it goes into the 16 bytes kept free behind
  // the ciphertext.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + a + b);
  return out;
}

std::optional<Bytes> gcmDecrypt(const Bytes& sealed, const Bytes& key, const Bytes& iv, const Bytes& aad) {
  if (sealed.size() < 16) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes k = key16(key);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), iv.data());
  int n = 0;
  if (!aad.empty()) EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  Bytes out(sealed.size());
  int a = 0, b = 0;
  EVP_DecryptUpdate(ctx.get(), out.data(), &a, sealed.data(), static_cast<int>(sealed.size() - 16));
  Bytes tag(sealed.end() - 16, sealed.end());
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  // The tag is compared here, so a wrong key, IV, additional data or ciphertext all end as no
  // value, and the bytes decrypted so far are dropped.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + a, &b) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(a + b));
  return out;
}

Bytes hmac(const Bytes& data, const Bytes& key) {
  Bytes out(32);
  unsigned len = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

Bytes randomBytes(size_t n) {
  Bytes out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
  return out;
}

Bytes versionHeader(const std::string& version, uint32_t s, uint32_t o) {
  Bytes out(version.begin(), version.begin() + std::min<size_t>(3, version.size()));
  // Adds the four zero bytes and also fills up a version shorter than three characters, so the
  // header is 15 bytes either way.
  out.resize(7, 0);
  put32(out, s);
  put32(out, o);
  return out;
}

Bytes legacyFrame(uint32_t index, uint32_t type, std::optional<uint32_t> code, const Bytes& payload,
                  const std::optional<Bytes>& hmacKey) {
  Bytes out;
  put32(out, 0x55AA);
  put32(out, index);
  put32(out, type);
  size_t body = payload.size() + (code ? 4 : 0);
  // The length counts everything after the 16-byte header: 36 is the 32-byte HMAC plus the end
  // marker, 8 the CRC plus the marker. A 10-byte payload with a code and a CRC gives 14 + 8 = 22,
  // a frame of 38 bytes.
  put32(out, static_cast<uint32_t>(body + (hmacKey ? 36 : 8)));
  if (code) put32(out, *code);
  out.insert(out.end(), payload.begin(), payload.end());
  if (hmacKey) {
    // Covers everything written so far, header included, so the length must already be in place.
    Bytes mac = hmac(out, *hmacKey);
    out.insert(out.end(), mac.begin(), mac.end());
  } else {
    put32(out, static_cast<uint32_t>(::crc32(0L, out.data(), static_cast<uInt>(out.size()))));
  }
  put32(out, 0xAA55);
  return out;
}

Bytes gcmFrame(uint32_t index, uint32_t type, const Bytes& plain, const Bytes& key) {
  Bytes out;
  put32(out, 0x6699);
  out.push_back(0);
  out.push_back(0);
  put32(out, index);
  put32(out, type);
  // Counts the 12-byte nonce and the 16-byte tag but not the end marker: 5 bytes of plaintext give
  // 33, and the whole frame is 18 + 33 + 4 = 55 bytes.
  put32(out, static_cast<uint32_t>(plain.size() + 28));
  Bytes nonce = randomBytes(12);
  // The header after the start marker is authenticated but not encrypted; it is copied before the
  // nonce is appended, as parseGcmAppFrame() takes the same 14 bytes.
  Bytes aad(out.begin() + 4, out.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  Bytes sealed = gcmEncrypt(plain, key, nonce, aad);
  out.insert(out.end(), sealed.begin(), sealed.end());
  put32(out, 0x9966);
  return out;
}

std::optional<AppFrame> parseLegacyAppFrame(const Bytes& frame, const std::optional<Bytes>& hmacKey) {
  const size_t tail = hmacKey ? 36 : 8;
  if (frame.size() < 16 + tail || get32(frame, 0) != 0x55AA) return std::nullopt;
  if (get32(frame, 12) + 16 != frame.size()) return std::nullopt;
  Bytes covered(frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(tail));
  if (hmacKey) {
    Bytes mac = hmac(covered, *hmacKey);
    if (CRYPTO_memcmp(mac.data(), frame.data() + covered.size(), 32) != 0) return std::nullopt;
  } else if (static_cast<uint32_t>(::crc32(0L, covered.data(), static_cast<uInt>(covered.size()))) !=
             get32(frame, covered.size())) {
    return std::nullopt;
  }
  // A return code is not split off: in a frame that carries one it would stay at the head of the
  // payload.
  return AppFrame{get32(frame, 4), get32(frame, 8), Bytes(covered.begin() + 16, covered.end())};
}

std::optional<AppFrame> parseGcmAppFrame(const Bytes& frame, const Bytes& key) {
  // 50 bytes is a frame with empty plaintext: 18 header, 12 nonce, 16 tag and 4 end marker. The
  // check also keeps the fixed offsets below inside the frame.
  if (frame.size() < 50 || get32(frame, 0) != 0x6699) return std::nullopt;
  uint32_t length = get32(frame, 14);
  if (length + 22 != frame.size()) return std::nullopt;
  Bytes aad(frame.begin() + 4, frame.begin() + 18);
  Bytes nonce(frame.begin() + 18, frame.begin() + 30);
  Bytes sealed(frame.begin() + 30, frame.end() - 4);
  auto plain = gcmDecrypt(sealed, key, nonce, aad);
  if (!plain) return std::nullopt;
  return AppFrame{get32(frame, 6), get32(frame, 10), *plain};
}

// Gives one frame per call, so after add() it is called until it answers nothing; an incomplete
// frame stays buffered for the next add().
std::optional<Bytes> StreamCutter::take() {
  const uint8_t second = gcm_ ? 0x66 : 0x55;
  const size_t head = gcm_ ? 18 : 16;
  for (;;) {
    size_t start = 0;
    // Without a match the scan stops three bytes before the end, so a start marker split between
    // two add() calls is still found.
    while (start + 4 <= buffer_.size() &&
           !(buffer_[start] == 0 && buffer_[start + 1] == 0 && buffer_[start + 2] == second)) {
      ++start;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(start, buffer_.size())));
    if (buffer_.size() < head) return std::nullopt;
    size_t total = get32(buffer_, head - 4) + (gcm_ ? 22 : 16);
    // Such a length is taken for a chance match of the marker. Dropping one byte lets the scan
    // move on instead of waiting for data that may never come.
    if (total > (1u << 20)) {
      buffer_.erase(buffer_.begin());
      continue;
    }
    if (buffer_.size() < total) return std::nullopt;
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    return frame;
  }
}

}  // namespace vanyx::testbed::lan
