// The MQTT topics of the home side: which ids may become part of a topic, and the topics of one device.
#pragma once

#include <map>
#include <string>

#include "device_model/records/device_model.h"
#include "foundation/value.h"

namespace vanyx {

// An id that becomes part of a topic must be non-empty and must not add levels or wildcards
// (no "/", "+", "#", NUL).
bool vanyxsdk_isTopicSafeId(const std::string& id);

// The device's topics with the device information filed for them ({"gwId", "localKey", "pv"}): bit 0 of
// its channel plan's mqttTopicAttr gives "smart/mb/in/<devId>", bit 1 the three "zvlink/<devId>/..." link
// topics. None for a device whose id is not topic-safe.
std::map<std::string, Value> vanyxsdk_deviceTopics(const VanyxSmartDeviceModel& model);

}  // namespace vanyx
