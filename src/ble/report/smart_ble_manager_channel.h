// The BLE manager's history-channel operations: each finds the registry's session of the uuid and its
// channel; without either the call does nothing and a BOOL answer is NO. Also the start-up wiring that
// makes a session's channel when its connection finds the channel's service, and lets the packet
// dispatcher launch it when the device asks.
#pragma once

#include <string>

#include "ble/report/ble_channel_service.h"

namespace vanyx {

class VanyxSmartBLEManager;

bool isBLEChannelDeviceConnect(VanyxSmartBLEManager& manager, const std::string& uuid);
void setCompletionBlock(VanyxSmartBLEManager& manager, VanyxBLEChannelService::CompletionBlock block,
                        const std::string& uuid);
void appApplyLaunch(VanyxSmartBLEManager& manager, const std::string& uuid);
bool appMandatoryTrans(VanyxSmartBLEManager& manager, const std::string& uuid);

// Installs the manager's discovery hook and the dispatcher's launch row.
void vanyxsdk_registerBleChannel();

}  // namespace vanyx
