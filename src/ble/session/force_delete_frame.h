// What the forced delete of the Classic and Plus sessions shares: the delete frame that makes a device forget
// its binding, written as it is (no framing, no encryption), and the link that closes once it is written.
#pragma once

#include <string_view>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/once.h"

namespace vanyx {

// 00 00 63.
const Bytes& vanyxBLEForceDeleteFrame();

// Writes the delete frame to the device's write characteristic; when the write completes the link is closed
// (10 s limit). No answer of the device is awaited.
void vanyxBLEWriteForceDeleteFrame(const VanyxBLEDevicePtr& device);

// The one outcome of a forced delete: the first of the cloud's error, the link's failure and the written frame
// reports, on the main thread.
OnceCompletion<> vanyxBLEForceDeleteOutcome(VanyxSuccessHandler success, VanyxFailureError failure);

// The registered session `argument` stands for; none after failing `outcome` with 122 (not registered).
// `manager` names the session manager in the log line.
VanyxBLEDevicePtr vanyxBLEForceDeleteTarget(const VanyxBLEDevicePtr& argument, const OnceCompletion<>& outcome,
                                            std::string_view manager);

}  // namespace vanyx
