// VanyxAPPairingDevice: the device being paired over its hotspot, as its type-17 announcement described it,
// with what the pairing learns later (the hotspot SSID, the last reported stage and status) and the table
// of its queries in progress. Used on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxAPPairingQueryTask;

inline constexpr std::string_view kVanyxAPPairingQueryWiFiList = "APPairingQueryWiFiList";
inline constexpr std::string_view kVanyxAPPairingQueryDeviceLog = "APPairingQueryDeviceLog";
inline constexpr std::string_view kVanyxAPPairingQueryDeviceState = "APPairingQueryDeviceState";

class VanyxAPPairingDevice {
 public:
  // A device from an announcement body; none when the body is no dictionary.
  static std::shared_ptr<VanyxAPPairingDevice> deviceWithUdpBody(const Value& body);
  // Overwrites the announced fields from a newer body (absent keys clear them); no dictionary: no change.
  void updateWithUdpBody(const Value& body);
  bool isEqualToDevice(const std::string& uuid) const { return !uuid.empty() && uuid == this->uuid; }

  bool isQueryWiFiListSupported() const { return (combosFlagBits() & 8) != 0; }
  bool isQueryPairingStateSupported() const { return (combosFlagBits() & 16) != 0; }
  bool isQueryDeviceLogSupported() const { return (combosFlagBits() & 32) != 0; }
  // The integer value of "CombosFlag" (0 when absent).
  int64_t combosFlagBits() const;

  // The running or last query of each name.
  std::map<std::string, std::shared_ptr<VanyxAPPairingQueryTask>, std::less<>>& queryTask() { return queryTask_; }

  std::string ssid;   // the hotspot's SSID, written by the driver
  std::string ip;     // "ip"
  std::string lpv;    // "version"
  Value sl;           // "sl" (null when absent)
  std::string uuid;   // "uuid"
  Value CombosFlag;   // "CombosFlag" (null when absent)
  int64_t step = 0;   // "stage" of the last pairing-state report
  int64_t state = 0;  // "status" of the last pairing-state report
  int64_t active = 0;

 private:
  std::map<std::string, std::shared_ptr<VanyxAPPairingQueryTask>, std::less<>> queryTask_;
};

}  // namespace vanyx
