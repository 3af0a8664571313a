// Whether this SDK can still speak the LAN and MQTT protocol versions of a device or group: LAN protocol
// versions up to 3.5 and MQTT protocol versions up to 2.3 are spoken. Every problem answers false after an
// error log.
#pragma once

#include <string>

namespace vanyx {

class VanyxSmartDeviceModel;

// The device record's answer: a device whose meta holds "ext_module_in", and a BLE device (type 1) whose
// Wi-Fi module has no `cadv`, are always supported; otherwise lpv ≤ 3.5 and pv ≤ 2.3.
bool isLANAndMQTTVersionSupport(const VanyxSmartDeviceModel& model);

// By id, from the device (group) cache: an empty id or an id the cache lacks answers false.
bool isDeviceLanAndMQTTVersionSupport(const std::string& devId);
bool isGroupLanAndMQTTVersionSupport(const std::string& groupId);
// The group rule when `isGroup` is non-zero, else the device rule.
bool IsDeviceOrGroupLanAndMQTTVersionSupport(const std::string& id, int isGroup);

}  // namespace vanyx
