// The value object that carries a raw frame received over the local network to listeners: the object of
// "kNotificationLanMessage", which the LAN device service posts for every frame it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kNotificationLanMessage = "kNotificationLanMessage";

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

}  // namespace vanyx
