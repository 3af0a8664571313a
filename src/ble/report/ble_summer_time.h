// VanyxBLESummerTime: the daylight-saving periods of a device (or of a gateway's sub-device) from the cloud.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLESummerTimeApi = "vanyx.m.device.timezone.get";

class VanyxBLESummerTime {
 public:
  // Success (main queue) with {"summerTime": the [start, end] pairs, "time": the cloud's time, "timeZone":
  // the standard offset text}, or with an empty dictionary when the cloud has no "config"; failure with the
  // cloud's error. `nodeId` is sent only when not empty.
  static void requestSummerTimeByDevId(const std::string& devId, const std::string& nodeId, int64_t years,
                                       std::function<void(const Value&)> success, VanyxFailureError failure);
};

}  // namespace vanyx
