#include "testbed/pairing/smart_link_decoder.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace vanyx::testbed {

namespace {

// CRC-8/MAXIM, bit by bit: reflected polynomial 0x8C, initial 0.
uint8_t decoderCrc8(const std::vector<uint8_t>& bytes) {
  uint8_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
  }
  return crc;
}

uint32_t decoderCrc32(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::optional<Bytes> decoderCbcDecrypt(const std::string& key, const Bytes& cipher) {
  if (key.size() != 16 || cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const unsigned char iv[16] = {};
  Bytes plain(cipher.size() + 16);
  int written = 0;
  int last = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &last) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(written + last));
  return plain;
}

// One multicast field read in order from `at`: its sent length, CRC and data bytes.
struct DecoderField {
  uint8_t length = 0;
  uint32_t crc = 0;
  Bytes data;
};

std::optional<DecoderField> decoderReadField(const std::vector<std::array<uint8_t, 3>>& groups, size_t& at,
                                             uint8_t type) {
  if (at + 3 > groups.size()) return std::nullopt;
  const auto& head = groups[at];
  if (head[0] != type || head[1] != head[2]) return std::nullopt;
  if ((groups[at + 1][0] != (type | 1)) || (groups[at + 2][0] != (type | 2))) return std::nullopt;
  DecoderField field;
  field.length = head[1];
  field.crc = static_cast<uint32_t>(groups[at + 2][1]) << 24 | static_cast<uint32_t>(groups[at + 2][2]) << 16 |
              static_cast<uint32_t>(groups[at + 1][1]) << 8 | groups[at + 1][2];
  const size_t entries = (field.length + 1) / 2;
  if (at + 3 + entries > groups.size()) return std::nullopt;
  for (size_t i = 0; i < entries; ++i) {
    const auto& entry = groups[at + 3 + i];
    if (entry[0] != static_cast<uint8_t>(type | (3 + i))) return std::nullopt;
    field.data.push_back(entry[2]);
    if (field.data.size() < field.length) field.data.push_back(entry[1]);
  }
  at += 3 + entries;
  return field;
}

}  // namespace

SmartLinkDecoder::SmartLinkDecoder(std::string multicastKey, uint16_t broadcastPort, uint16_t multicastPort)
    : key_(std::move(multicastKey)), broadcastPort_(broadcastPort), multicastPort_(multicastPort) {}

std::optional<SmartLinkCredentials> SmartLinkDecoder::decodeBroadcast(const std::vector<uint16_t>& lengths) const {
  for (size_t start = 0; start + 8 <= lengths.size(); ++start) {
    if (lengths[start] != 1 || lengths[start + 1] != 3 || lengths[start + 2] != 6 || lengths[start + 3] != 10) continue;
    // After the preamble (possibly repeated) the body head: four lengths in 0x10..0x4F.
    size_t at = start + 4;
    while (at + 4 <= lengths.size() && lengths[at] == 1 && lengths[at + 1] == 3) at += 4;
    if (at + 4 > lengths.size()) break;
    if ((lengths[at] & 0xF0) != 0x10 || (lengths[at + 1] & 0xF0) != 0x20 || (lengths[at + 2] & 0xF0) != 0x30 ||
        (lengths[at + 3] & 0xF0) != 0x40) {
      continue;
    }
    const uint8_t total = static_cast<uint8_t>((lengths[at] & 0x0F) << 4 | (lengths[at + 1] & 0x0F));
    const uint8_t totalCrc = static_cast<uint8_t>((lengths[at + 2] & 0x0F) << 4 | (lengths[at + 3] & 0x0F));
    if (decoderCrc8({total}) != totalCrc) continue;
    at += 4;
    const size_t groupCount = (total + 3) / 4;
    Bytes block;
    bool clean = true;
    for (size_t g = 0; g < groupCount && clean; ++g, at += 6) {
      if (at + 6 > lengths.size()) return std::nullopt;
      std::vector<uint8_t> checked = {static_cast<uint8_t>(g)};
      for (size_t i = 2; i < 6; ++i) {
        if ((lengths[at + i] & 0xFF00) != 0x100) clean = false;
        checked.push_back(static_cast<uint8_t>(lengths[at + i]));
      }
      clean = clean && lengths[at + 1] == (0x80 | g) && lengths[at] == (0x80 | (decoderCrc8(checked) & 0x7F));
      block.insert(block.end(), checked.begin() + 1, checked.end());
    }
    // A head that announces an empty block has no password length to read.
    if (!clean || block.empty()) continue;
    // len(P), P, len(K), K, then the SSID up to the block length.
    const size_t passwordLength = block[0];
    if (1 + passwordLength + 1 > total) continue;
    const size_t tokenLength = block[1 + passwordLength];
    if (2 + passwordLength + tokenLength > total) continue;
    SmartLinkCredentials found;
    found.password.assign(block.begin() + 1, block.begin() + 1 + static_cast<long>(passwordLength));
    const auto tokenAt = block.begin() + 2 + static_cast<long>(passwordLength);
    found.token.assign(tokenAt, tokenAt + static_cast<long>(tokenLength));
    found.ssid.assign(tokenAt + static_cast<long>(tokenLength), block.begin() + total);
    return found;
  }
  return std::nullopt;
}

std::optional<SmartLinkCredentials> SmartLinkDecoder::decodeMulticast(
    const std::vector<std::array<uint8_t, 3>>& groups) const {
  static constexpr std::array<std::array<uint8_t, 3>, 3> kMagic = {
      std::array<uint8_t, 3>{0x78, 'V', 'Z'}, {0x79, 'T', 'S'}, {0x7A, '1', '0'}};
  for (size_t start = 0; start + 3 <= groups.size(); ++start) {
    if (groups[start] != kMagic[0] || groups[start + 1] != kMagic[1] || groups[start + 2] != kMagic[2]) continue;
    size_t at = start + 3;
    auto ssid = decoderReadField(groups, at, 0x40);
    if (!ssid) continue;
    auto password = decoderReadField(groups, at, 0x00);
    if (!password) continue;
    auto token = decoderReadField(groups, at, 0x20);
    if (!token) continue;
    SmartLinkCredentials found;
    found.ssid.assign(ssid->data.begin(), ssid->data.end());
    found.token.assign(token->data.begin(), token->data.end());
    if (decoderCrc32(found.ssid) != ssid->crc || decoderCrc32(found.token) != token->crc) continue;
    if (password->length > 0) {
      auto plain = decoderCbcDecrypt(key_, password->data);
      if (!plain) continue;
      // The plain length is not sent: the longest prefix whose CRC matches is the password.
      bool matched = false;
      for (size_t length = plain->size(); !matched; --length) {
        std::string candidate(plain->begin(), plain->begin() + static_cast<long>(length));
        if (decoderCrc32(candidate) == password->crc) {
          found.password = candidate;
          matched = true;
        }
        if (length == 0) break;
      }
      if (!matched) continue;
    } else if (password->crc != 0) {
      continue;
    }
    return found;
  }
  return std::nullopt;
}

std::vector<uint16_t> SmartLinkDecoder::broadcastLengths(const std::vector<VanyxOutgoingDatagram>& datagrams) const {
  std::vector<uint16_t> lengths;
  for (const auto& d : datagrams) {
    if (d.port == broadcastPort_) lengths.push_back(static_cast<uint16_t>(d.payload.size()));
  }
  return lengths;
}

std::vector<std::array<uint8_t, 3>> SmartLinkDecoder::multicastGroups(
    const std::vector<VanyxOutgoingDatagram>& datagrams) const {
  std::vector<std::array<uint8_t, 3>> groups;
  for (const auto& d : datagrams) {
    unsigned first = 0, a = 0, b = 0, c = 0;
    if (d.port != multicastPort_ || std::sscanf(d.host.c_str(), "%u.%u.%u.%u", &first, &a, &b, &c) != 4) continue;
    if (first != 226) continue;
    groups.push_back({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)});
  }
  return groups;
}

}  // namespace vanyx::testbed
