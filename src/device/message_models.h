// The value objects that carry raw device messages to listeners: a frame received over the local network
// (object of "kNotificationLanMessage") and a custom MQTT message handed to per-protocol listeners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kNotificationLanMessage = "kNotificationLanMessage";
inline constexpr std::string_view kNotificationMQTTDataChannel = "kNotificationMQTTDataChannel";

struct VanyxSmartLanMessageModel {
  int64_t protocol = 0;  // the frame's LAN command type
  std::string devId;
  Value body;  // the frame's decoded JSON body
  Bytes data;  // the frame's raw payload

  // The model as a notification object: {"protocol", "devId", "body", "data": hex text}.
  Value toValue() const;
  // Reads a notification object of toValue()'s form; none when it is not a dictionary.
  static std::optional<VanyxSmartLanMessageModel> fromValue(const Value& value);
};

struct VanyxSmartMQTTMessageModel {
  int64_t protocol = 0;
  std::string type;
  Value data;  // the message's data as received
  std::string devId;
};

}  // namespace vanyx
