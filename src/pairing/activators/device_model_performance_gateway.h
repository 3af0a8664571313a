// Which devices of a home a performance gateway can take: gateways with a BLE mesh radio that are online in
// the cloud, and sub-devices (SIG mesh, beacon and plain BLE devices) that no gateway holds yet. Free
// functions over the shared record; each decision is logged with its reasons.
#pragma once

#include <cstdint>

#include "device_model/records/device_model.h"

namespace vanyx {

// protocolAttribute greater than 0.
bool vanyxsdk_isGatewayDevice(const VanyxSmartDeviceModel& model);
// protocolAttribute less than 1.
bool vanyxsdk_isSubDevice(const VanyxSmartDeviceModel& model);
// deviceType 1 with capability exactly 1024.
bool vanyxsdk_isBLESingleDevice(const VanyxSmartDeviceModel& model);
// A parent id whose cached record carries that very id.
bool vanyxsdk_hasBindToGateway(const VanyxSmartDeviceModel& model);
// A gateway with a SIG mesh (bit 0), beacon (bit 5) or mixed (bit 7) radio that is online in the cloud.
bool vanyxsdk_canBeBindGateway(const VanyxSmartDeviceModel& model);
// A sub-device under no gateway: SIG mesh (12) and beacon (13) devices, and BLE single devices that are not
// shared, not multi-user (devAttribute bit 8), not extended, accessory or cellular-only by their firmware
// record (capabilities 4, 9, 12) and not roaming (baseAttribute bit 5).
bool vanyxsdk_canBeBindSubDevice(const VanyxSmartDeviceModel& model);
// 1 for a BLE single device that can be bound as a sub-device, else 0.
int64_t vanyxsdk_gatewayBindType(const VanyxSmartDeviceModel& model);
// A bindable gateway or a bindable sub-device.
bool vanyxsdk_canBeBind(const VanyxSmartDeviceModel& model);

}  // namespace vanyx
