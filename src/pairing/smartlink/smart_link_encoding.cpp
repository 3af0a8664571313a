// The smart link's broadcast and multicast encodings.
#include "pairing/smartlink/smart_link_encoding.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/crypto/crc.h"
#include "pairing/smartlink/smart_aes.h"

namespace vanyx {

namespace {

constexpr uint8_t kSmartLinkMagicTypeBase = 0x78;
constexpr size_t kSmartLinkCipherBlock = 16;

std::span<const uint8_t> smartLinkBytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string VanyxSmartLinkGroup::address() const { return fmt::format("226.{}.{}.{}", a, b, c); }

Bytes vanyxsdk_smartLinkBroadcastBlock(std::string_view ssid, std::string_view password, std::string_view token) {
  Bytes block;
  block.push_back(static_cast<uint8_t>(password.size()));
  block.insert(block.end(), password.begin(), password.end());
  block.push_back(static_cast<uint8_t>(token.size()));
  block.insert(block.end(), token.begin(), token.end());
  block.insert(block.end(), ssid.begin(), ssid.end());
  while (block.size() % 4 != 0) block.push_back(0);
  return block;
}

std::vector<uint16_t> vanyxsdk_smartLinkBroadcastBody(const Bytes& block, size_t blockLength) {
  const auto total = static_cast<uint8_t>(blockLength);
  const uint8_t totalCrc = vanyxsdk_crc8Maxim(std::span<const uint8_t>(&total, 1));
  std::vector<uint16_t> body = {
      static_cast<uint16_t>((total >> 4) | 0x10), static_cast<uint16_t>((total & 0x0F) | 0x20),
      static_cast<uint16_t>((totalCrc >> 4) | 0x30), static_cast<uint16_t>((totalCrc & 0x0F) | 0x40)};
  for (size_t group = 0; group * 4 < block.size(); ++group) {
    const std::array<uint8_t, 5> checked = {static_cast<uint8_t>(group), block[4 * group], block[4 * group + 1],
                                            block[4 * group + 2], block[4 * group + 3]};
    body.push_back(static_cast<uint16_t>(vanyxsdk_crc8Maxim(checked) | 0x80));
    body.push_back(static_cast<uint16_t>(group | 0x80));
    for (size_t i = 1; i < checked.size(); ++i) body.push_back(static_cast<uint16_t>(checked[i] | 0x100));
  }
  return body;
}

std::array<VanyxSmartLinkGroup, 3> vanyxsdk_smartLinkMagicGroups() {
  std::array<VanyxSmartLinkGroup, 3> groups;
  for (uint8_t k = 0; k < 3; ++k) {
    groups[k] = {static_cast<uint8_t>(kSmartLinkMagicTypeBase + k), static_cast<uint8_t>(kVanyxSmartLinkMagic[2 * k + 1]),
                 static_cast<uint8_t>(kVanyxSmartLinkMagic[2 * k])};
  }
  return groups;
}

std::vector<VanyxSmartLinkGroup> vanyxsdk_smartLinkFieldGroups(uint8_t type, uint8_t sentLength, uint32_t crc,
                                                                const Bytes& data) {
  std::vector<VanyxSmartLinkGroup> groups = {
      {type, sentLength, sentLength},
      {static_cast<uint8_t>(type | 1), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)},
      {static_cast<uint8_t>(type | 2), static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16)},
  };
  // Two data bytes per entry, second byte first; an odd last byte travels with a zero.
  for (size_t at = 0; at < data.size(); at += 2) {
    const size_t index = 3 + at / 2;
    const uint8_t second = at + 1 < data.size() ? data[at + 1] : 0;
    groups.push_back({static_cast<uint8_t>(type | index), second, data[at]});
  }
  return groups;
}

Bytes vanyxsdk_smartLinkPasswordCipher(std::string_view password, const Bytes& key) {
  size_t padded = (password.size() + kSmartLinkCipherBlock - 1) / kSmartLinkCipherBlock * kSmartLinkCipherBlock;
  if (padded == 0) padded = kSmartLinkCipherBlock;
  Bytes plain(padded, 0);
  std::copy(password.begin(), password.end(), plain.begin());
  Bytes fullKey(kSmartLinkCipherBlock, 0);
  std::copy_n(key.begin(), std::min(key.size(), kSmartLinkCipherBlock), fullKey.begin());
  const std::array<uint8_t, kSmartLinkCipherBlock> zeroIv{};
  Bytes cipher(padded, 0);
  AES128_CBC_encrypt_buffer(cipher.data(), plain.data(), plain.size(), fullKey.data(), zeroIv.data());
  return cipher;
}

std::optional<VanyxSmartLinkEncoding> vanyxsdk_smartLinkEncode(std::string_view ssid, std::string_view password,
                                                               std::string_view token, const Bytes& multicastKey,
                                                               std::string* refusal) {
  // Every length then fits its octet too: the cipher of at most 166 bytes is 176.
  const size_t blockLength = ssid.size() + password.size() + token.size() + 2;
  if (blockLength > kVanyxSmartLinkMaxBlock) {
    if (refusal) *refusal = fmt::format("block of {} bytes exceeds {}", blockLength, kVanyxSmartLinkMaxBlock);
    return std::nullopt;
  }
  VanyxSmartLinkEncoding encoding;
  encoding.broadcastBody =
      vanyxsdk_smartLinkBroadcastBody(vanyxsdk_smartLinkBroadcastBlock(ssid, password, token), blockLength);
  encoding.multicastPreamble = vanyxsdk_smartLinkMagicGroups();
  encoding.multicastBody.assign(encoding.multicastPreamble.begin(), encoding.multicastPreamble.end());
  auto append = [&encoding](const std::vector<VanyxSmartLinkGroup>& groups) {
    encoding.multicastBody.insert(encoding.multicastBody.end(), groups.begin(), groups.end());
  };
  const Bytes ssidBytes(ssid.begin(), ssid.end());
  const Bytes tokenBytes(token.begin(), token.end());
  const Bytes cipher = password.empty() ? Bytes{} : vanyxsdk_smartLinkPasswordCipher(password, multicastKey);
  append(vanyxsdk_smartLinkFieldGroups(kVanyxSmartLinkFieldSsid, static_cast<uint8_t>(ssid.size()),
                                       vanyxsdk_crc32(smartLinkBytesOf(ssid)), ssidBytes));
  append(vanyxsdk_smartLinkFieldGroups(kVanyxSmartLinkFieldPassword, static_cast<uint8_t>(cipher.size()),
                                       vanyxsdk_crc32(smartLinkBytesOf(password)), cipher));
  append(vanyxsdk_smartLinkFieldGroups(kVanyxSmartLinkFieldToken, static_cast<uint8_t>(token.size()),
                                       vanyxsdk_crc32(smartLinkBytesOf(token)), tokenBytes));
  return encoding;
}

}  // namespace vanyx
