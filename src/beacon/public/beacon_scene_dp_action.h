// One DP command of a batch (a scene's actions for beacon devices, say) handed to the beacon manager.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

struct VanyxBleBeaconSceneDpAction {
  // The target's record: its `devId`, `deviceType` and gateway fields are read.
  std::shared_ptr<VanyxSmartDeviceModel> deviceModel;
  Value dps;
  // Kept for the caller: a batch paces its actions itself (one every 0.2 s) and reads no delay.
  int64_t delayMills = 0;
  // Called once, when the command was delivered or was not.
  VanyxSuccessHandler success;
  VanyxFailureError failure;
};

using VanyxBleBeaconSceneDpActionPtr = std::shared_ptr<VanyxBleBeaconSceneDpAction>;

}  // namespace vanyx
