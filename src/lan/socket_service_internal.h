// Helpers shared by the files of the LAN device service; not part of its interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

namespace lan_service {

inline constexpr std::string_view kServiceLogModule = "VanyxSmartKit";

// The phone clock's whole seconds since 1970.
int64_t nowSeconds();
// The server-corrected clock's whole seconds since 1970.
int64_t serverSeconds();

std::shared_ptr<VanyxSmartDeviceModel> cachedDevice(const std::string& devId);
std::vector<std::shared_ptr<VanyxSmartDeviceModel>> allCachedDevices();
// The cached devices whose gateway (parentId) is gwId, in cache order, from the cache's sub-device index.
std::vector<std::shared_ptr<VanyxSmartDeviceModel>> cachedSubDevicesOf(const std::string& gwId);
// A device with a node id under a parent: reached through its gateway's session.
bool isSubDevice(const VanyxSmartDeviceModel& model);
// The id of the device whose session carries the model's traffic: the communication node, else the parent.
std::string linkNodeOf(const VanyxSmartDeviceModel& model);
// Whether the model is reached through the session of `sessionDevId` (as its parent or communication node).
bool isBehindSession(const VanyxSmartDeviceModel& model, const std::string& sessionDevId);

// The MQTT channel's connection state (2: connected), through the hook when one is installed.
int mqttConnectState();
// Whether the host app is one of the maker's own apps (the LAN analytics events are raised only there).
bool isMakersApp();

// A string entry of a dictionary, "" when absent or not text-like.
std::string stringOf(const Value& dict, std::string_view key);

}  // namespace lan_service
}  // namespace vanyx
