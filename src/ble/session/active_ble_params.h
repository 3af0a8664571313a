// VanyxSmartActiveBLEParams: what the pairing step on an open link needs (the session object, the identity
// to bind under and the key material to hand on to the codec), and what to do once the device is bound.
#pragma once

#include <optional>
#include <string>

#include "ble/core/device_info_protocol.h"

namespace vanyx {

struct VanyxSmartActiveBLEParams {
  VanyxBLEDevicePtr deviceInfo;
  std::string uuid;
  std::string devId;
  std::string pwd;
  std::string beaconkey;
  // Absent and empty differ: an absent key adds no bytes to the pair request, an empty one a zeroed block.
  std::optional<std::string> localKey;
  std::optional<std::string> secretKey;
  std::optional<std::string> sign;
  bool needAllDp = false;
  bool needUpdate = false;
};

}  // namespace vanyx
