// The local-activation side of the BLE manager: a scan for devices that can be bound without the cloud,
// each found one reported to the app.
#pragma once

#include "ble/core/device_info_protocol.h"

namespace vanyx {

class VanyxSmartBLEManager;

// Starts the manager's enhanced listening (cached, scan type 1, the shared packet dispatcher as notify).
// Each session it hands over gets the manager as the handler delegate of its pairing and session managers
// and is reported by localDeviceDiscovery.
void startCommRodScan(VanyxSmartBLEManager& manager);
// Reports one found session: with a non-empty uuid, the manager delegate's didDiscoveryDeviceWithUUID and
// didDiscoveryDeviceWithDeviceInfo on the main queue, then "kNotificationBLEUnActiveDeviceUpdate" with the
// advertisement model. A session without an advertisement model or uuid is not reported.
void localDeviceDiscovery(VanyxSmartBLEManager& manager, const VanyxBLEDevicePtr& device);

}  // namespace vanyx
