// VanyxBWAdvHelper: the phone's side of the beacon Wi-Fi exchange. It builds the breath frame that answers a
// device (serial 00 00, command 03, parameters naming the low nibble of the MAC's last byte), carries it as six
// 32-bit service UUIDs and hands it to the shared advertising scheduler, at most one breath request at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

// Identifier of the breath request in the advertising scheduler (one at a time).
inline constexpr std::string_view kVanyxBeaconWiFiBreathIdentifier = "Beacon WiFi";
inline constexpr std::string_view kVanyxBeaconWiFiBreathDeviceName = "ZVI";
// Level (first in line among the normal tasks) and seconds on air of a breath request.
inline constexpr uint64_t kVanyxBeaconWiFiBreathLevel = 3;
inline constexpr double kVanyxBeaconWiFiBreathSeconds = 5.0;

class VanyxBWAdvHelper {
 public:
  // Sends the breath frame for a 6-byte MAC; no effect for none or another length.
  void sendBreathAdvWithMac(const std::optional<Bytes>& mac);
  // Queues an advertisement of these service UUID texts unless a breath request is already queued.
  void sendAdvWithDatas(const std::vector<std::string>& serviceUUIDs);
  // Low 8 bits of the sum of every byte given.
  static uint8_t computeSumWithMac(const Bytes& mac, const Bytes& params, const Bytes& cmd, const Bytes& sn);

  // The 24 bytes of the breath frame for a 6-byte MAC (none for another length).
  static std::optional<Bytes> breathFrameWithMac(const Bytes& mac);
  // The frame as UUID texts: its hex cut into groups of eight digits, each group's byte order reversed.
  static std::vector<std::string> serviceUUIDsOfFrame(const Bytes& frame);
};

}  // namespace vanyx
