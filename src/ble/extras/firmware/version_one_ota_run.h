// The version-one firmware update of any session: the image's 20-byte packets written to the firmware
// characteristic without acknowledgement, 30 ms before each and 80 ms more after every fifth (0, 5, 10, ...),
// progress thinned to whole points, the 16-byte end packet, then the wait for the device's end answer (OTA
// status 2 or 3 in the registry) within a bound (a setting). It stops when the session goes to the background,
// when the OTA status turns 3 or when the link drops. Every wait is a main-queue timer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEBaseNewConfig;

inline constexpr double kVanyxBLEVersionOneBeforeWrite = 0.03;
inline constexpr double kVanyxBLEVersionOneAfterFifth = 0.08;
// How often the end answer is looked for in the registry while the run waits for it.
inline constexpr double kVanyxBLEVersionOneResultPoll = 0.1;

// Starts one update. A session the registry does not know fails with 122; no firmware characteristic, an
// empty image or one over the size cap fail with 117 before any packet is written. The registry's OTA status
// becomes 1 and the device state 5 unless the caller set them already.
void vanyxBLEVersionOneOTARunStart(const std::shared_ptr<VanyxBLEBaseNewConfig>& config,
                                   const VanyxBLEDevicePtr& device, const Bytes& otaData, uint32_t otaType,
                                   const std::string& otaVersion, VanyxSuccessHandler success,
                                   VanyxFailureError failure);

size_t vanyxBLEVersionOneOTARunsInFlight();

}  // namespace vanyx
