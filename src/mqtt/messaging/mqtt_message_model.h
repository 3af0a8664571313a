// The value object that hands a custom MQTT message to the listeners registered for its protocol number,
// and the notification that carries a gateway's data-channel message ({"gwId", "data"}).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kNotificationMQTTDataChannel = "kNotificationMQTTDataChannel";

struct VanyxSmartMQTTMessageModel {
  int64_t protocol = 0;
  std::string type;
  Value data;  // the message's data as received
  std::string devId;
};

}  // namespace vanyx
