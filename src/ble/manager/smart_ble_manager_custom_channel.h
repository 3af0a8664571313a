// The BLE manager's custom GATT channel: the app reads, writes and subscribes to any service and
// characteristic of a registered device through its session's Bluetooth agent.
#pragma once

#include <string>

#include "ble/platform/ble_characteristic.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxSmartBLEManager;

// The registry's session of the cached device with that id (by uuid, then mac); none without either.
VanyxBLEDevicePtr findAdvDeviceInfoWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId);
// Each hands the agent's answer to the completion unchanged, on the agent's thread (the main queue).
// Without a session the completion gets 404 (read), 403 (write) or 405 (notify) of "CoreBLEErrorDomain"
// and no data, at once.
void readWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId, const std::string& serviceUUID,
                      const std::string& charactUUID, VanyxBLEDataCallback completion);
void writeWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId, const Bytes& data,
                       const std::string& serviceUUID, const std::string& charactUUID,
                       VanyxBLEWriteCallback completion);
void notifyWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId, bool notifyValue,
                        const std::string& serviceUUID, const std::string& charactUUID,
                        VanyxBLEDataCallback completion);

}  // namespace vanyx
