// The BLE manager's dual-mode query: a connected dual-mode device tells the state of its classic Bluetooth
// side.
#pragma once

#include <functional>
#include <string>

#include "ble/manager/ble_dual_mode_bt_model.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxSmartBLEManager;

// Sends the dual-mode information command to the device's session; its reply, read into the model, reaches
// `success`, a failure `failure`, both on the main queue. 124 "device is not connect" when the device is not
// BLE-online or has no session.
void queryBLEDualModeBTInfoWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId,
                                        std::function<void(const VanyxBLEDualModeBTModel&)> success,
                                        VanyxFailureError failure);

}  // namespace vanyx
