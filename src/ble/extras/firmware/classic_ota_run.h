// The Classic and Plus sessions' firmware update: the request (12), then either the version-one run (Plus
// always, Classic below OTA version 3) or, for Classic devices stating 3 or more, the standard service's file
// information and offset followed by the packets (frame type 14, 5 s for each acknowledgement, accepted when
// the upper four bits of the notification's fourth byte are 0) and the end (18) whose result arrives through
// the registry's OTA status. Every wait is a main-queue timer; nothing blocks a thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEBaseNewConfig;

// How often the end result is looked for in the registry while the run waits for it.
inline constexpr double kVanyxBLEClassicResultPoll = 0.1;

// Starts one update. Before any byte goes out: a session the registry does not know fails with 122; a device
// not in state 3, one without a firmware characteristic, an empty image or one over the size cap fail with
// 117. `plus` picks the Plus session's behaviour.
void vanyxBLEClassicOTARunStart(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                                bool plus, const std::string& pid, const Bytes& otaData, uint32_t otaType,
                                const std::string& otaVersion, VanyxSuccessHandler success, VanyxFailureError failure);

// Runs still under way (for tests).
size_t vanyxBLEClassicOTARunsInFlight();

}  // namespace vanyx
