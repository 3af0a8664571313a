// SmartLinkDecoder: what an EZ device hears of the phone's smart link. It reads the lengths of the broadcast
// datagrams and the group addresses of the multicast datagrams, finds the preambles, checks every CRC and
// gives back the SSID, password and token. Written from the air format alone, not from the SDK's encoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/net/datagram_sender.h"

namespace vanyx::testbed {

struct SmartLinkCredentials {
  std::string ssid;
  std::string password;
  std::string token;
  bool operator==(const SmartLinkCredentials&) const = default;
};

class SmartLinkDecoder {
 public:
  // `multicastKey`: the devices' 16-byte key of the password field.
  explicit SmartLinkDecoder(std::string multicastKey = "q8wz2mkv7rtb5xne", uint16_t broadcastPort = 30011,
                            uint16_t multicastPort = 30012);

  // From the broadcast lengths alone (the first complete, CRC-clean block after the preamble).
  std::optional<SmartLinkCredentials> decodeBroadcast(const std::vector<uint16_t>& lengths) const;
  // From the multicast groups (a, b, c of 226.a.b.c) alone.
  std::optional<SmartLinkCredentials> decodeMulticast(const std::vector<std::array<uint8_t, 3>>& groups) const;

  // Splits recorded datagrams by port into the two streams.
  std::vector<uint16_t> broadcastLengths(const std::vector<VanyxOutgoingDatagram>& datagrams) const;
  std::vector<std::array<uint8_t, 3>> multicastGroups(const std::vector<VanyxOutgoingDatagram>& datagrams) const;

 private:
  std::string key_;
  uint16_t broadcastPort_;
  uint16_t multicastPort_;
};

}  // namespace vanyx::testbed
