// The MQTT topics of one device on the home side.
#pragma once

#include <map>
#include <string>

#include "device_model/records/device_model.h"
#include "foundation/value.h"

namespace vanyx {

// The device's topics with the device information filed for them ({"gwId", "localKey", "pv"}): bit 0 of
// its channel plan's mqttTopicAttr gives "smart/mb/in/<devId>", bit 1 the three "zvlink/<devId>/..." link
// topics. None for a device whose id is not topic-safe.
std::map<std::string, Value> vanyxsdk_deviceTopics(const VanyxSmartDeviceModel& model);

}  // namespace vanyx
