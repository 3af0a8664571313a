// What the forced delete of the Classic and Plus sessions shares: the delete frame that makes a device forget
// its binding, written as it is (no framing, no encryption), and the link that closes once it is written.
#pragma once

#include "ble/session/device_info_protocol.h"
#include "foundation/bytes.h"

namespace vanyx {

// 00 00 63.
const Bytes& vanyxBLEForceDeleteFrame();

// Writes the delete frame to the device's write characteristic; when the write completes the link is closed
// (10 s limit). No answer of the device is awaited.
void vanyxBLEWriteForceDeleteFrame(const VanyxBLEDevicePtr& device);

}  // namespace vanyx
