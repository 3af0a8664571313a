// VSmartSceneDPProcessor: the display kind of a device's DP in the scene editor, read from the
// "inputType" entries of the device's schema extension.
#pragma once

#include <cstdint>
#include <string>

namespace vanyx {

// Display kinds of a scene DP (VanyxSmartSceneDPModel::displayType and the action record's).
enum VSmartSceneDPDisplayType : uint64_t {
  VSmartSceneDPDisplayTypeNormal = 1,
  VSmartSceneDPDisplayTypePercent = 2,         // rows 0 to 100
  VSmartSceneDPDisplayTypePercent1 = 4,        // rows 1 to 100 shown, stored one lower
  VSmartSceneDPDisplayTypeCountdown = 8,       // hours, minutes and seconds
  VSmartSceneDPDisplayTypeCountdown1 = 64,     // hours and minutes
};

class VSmartSceneDPProcessor {
 public:
  // The kind of DP `dpId` of the cached device `deviceId`: the first schema-extension entry whose "id" (a
  // number or numeric text) is the DP id and whose "inputType" is "percent", "percent1", "countdown" or
  // "countdown1" decides; an entry with the id and another input type does not. Normal (1) when the device
  // is not cached, its extension does not parse or no entry decides.
  static uint64_t dpDisplayTypeWithDeviceID(const std::string& deviceId, int64_t dpId);
};

}  // namespace vanyx
