// The MQTT topics of the home side: which ids may become part of a topic, and the topics of one device.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "device_model/records/device_model.h"
#include "foundation/safe_id.h"
#include "foundation/value.h"

namespace vanyx {

// The device information filed for a device's or group's topic: {"gwId": id, "pv": pv}, with "localKey" when
// the key is not empty.
Value vanyxsdk_topicDevInfo(const std::string& id, const std::string& localKey, double pv);

// The signed-in user's own topic "<prefix>/mb/<uid>": prefix "smart" for the maker's own apps, else the
// user's partner identity. None when nobody is signed in or a part would not be topic-safe.
std::optional<std::string> vanyxsdk_userTopic();

// The device's topics with the device information filed for them ({"gwId", "localKey", "pv"}): bit 0 of
// its channel plan's mqttTopicAttr gives "smart/mb/in/<devId>", bit 1 the three "zvlink/<devId>/..." link
// topics. None for a device whose id is not topic-safe.
std::map<std::string, Value> vanyxsdk_deviceTopics(const VanyxSmartDeviceModel& model);

}  // namespace vanyx
