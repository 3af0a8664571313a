// The EZ smart link's two encodings of the router's name (SSID), its password and the pairing token, as pure
// functions. The device cannot be addressed yet, so the data travel only in the lengths of zero-filled
// broadcast datagrams and in the group addresses 226.a.b.c of one-byte multicast datagrams.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

// The variable octets of one multicast group address 226.a.b.c.
struct VanyxSmartLinkGroup {
  uint8_t a = 0;
  uint8_t b = 0;
  uint8_t c = 0;
  bool operator==(const VanyxSmartLinkGroup&) const = default;
  // "226.a.b.c"
  std::string address() const;
};

// The magic that opens the multicast preamble and the multicast body.
inline constexpr std::string_view kVanyxSmartLinkMagic = "ZVST01";
// The lengths of the broadcast preamble.
inline constexpr std::array<uint16_t, 4> kVanyxSmartLinkBroadcastPreamble = {1, 3, 6, 10};
// The most bytes the broadcast block carries (42 groups of 4; body positions are counted in 8 bits).
inline constexpr size_t kVanyxSmartLinkMaxBlock = 168;

// Field types of the multicast entries.
inline constexpr uint8_t kVanyxSmartLinkFieldSsid = 0x40;
inline constexpr uint8_t kVanyxSmartLinkFieldPassword = 0x00;
inline constexpr uint8_t kVanyxSmartLinkFieldToken = 0x20;

struct VanyxSmartLinkEncoding {
  // Broadcast body lengths: the 4-length head (block length and its CRC-8), then 6 lengths per 4-byte group.
  std::vector<uint16_t> broadcastBody;
  // The three magic entries of the multicast preamble.
  std::array<VanyxSmartLinkGroup, 3> multicastPreamble;
  // The magic entries again, then the SSID, password (AES-CBC) and token fields.
  std::vector<VanyxSmartLinkGroup> multicastBody;
};

// The broadcast block: len(P), P, len(K), K, S, zero-padded to a multiple of 4.
Bytes vanyxsdk_smartLinkBroadcastBlock(std::string_view ssid, std::string_view password, std::string_view token);
// The body lengths of a block (as built above; its unpadded length is `blockLength`).
std::vector<uint16_t> vanyxsdk_smartLinkBroadcastBody(const Bytes& block, size_t blockLength);
// The three magic entries.
std::array<VanyxSmartLinkGroup, 3> vanyxsdk_smartLinkMagicGroups();
// The entries of one multicast field: type, length `sentLength`, the CRC-32 `crc` and the data bytes.
std::vector<VanyxSmartLinkGroup> vanyxsdk_smartLinkFieldGroups(uint8_t type, uint8_t sentLength, uint32_t crc,
                                                                const Bytes& data);
// The password as the multicast field carries it: AES-128-CBC under `key` (16 bytes) and a zero IV, over the
// password zero-filled to a multiple of 16 (one block for an empty password).
Bytes vanyxsdk_smartLinkPasswordCipher(std::string_view password, const Bytes& key);

// Both encodings. No value when the input does not fit the format (a block over 168 bytes); `refusal` then
// says why.
std::optional<VanyxSmartLinkEncoding> vanyxsdk_smartLinkEncode(std::string_view ssid, std::string_view password,
                                                               std::string_view token, const Bytes& multicastKey,
                                                               std::string* refusal = nullptr);

}  // namespace vanyx
