// The sub-device services' place in the BLE module's start-up: they fill the hooks the manager, the packet
// dispatcher and the BLE device object left for followers, accessories and gateways.
#pragma once

#include <memory>

namespace vanyx {

class VanyxBLEFittingService;
class VanyxBLEMasterSlaveService;

// Installs the hooks (again after a reset).
void vanyxsdk_registerBleSubDevices();
// Drops the services' state: queued set-net requests and DP queries, the gateway batch and heartbeats.
void vanyxsdk_resetBleSubDevices();

// The manager's leader/follower service and the dispatcher's two services (made on first use).
std::shared_ptr<VanyxBLEMasterSlaveService> vanyxBLEManagerMasterSlaveService();
std::shared_ptr<VanyxBLEMasterSlaveService> vanyxBLENotifyMasterSlaveService();
std::shared_ptr<VanyxBLEFittingService> vanyxBLENotifyFittingService();

}  // namespace vanyx
