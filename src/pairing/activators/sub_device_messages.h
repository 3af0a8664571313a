// What a gateway tells a sub-device run, read from outside input: a report of the message service (a
// sub-device joined, or a bind failed) and a limit message (protocol 201).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxSmartMQTTMessageModel;

struct VanyxSubDeviceReport {
  enum class Kind { Other, Joined, BindFailed };
  Kind kind = Kind::Other;
  std::string gwId;
  std::string devId;      // Joined
  std::string uuid;       // BindFailed
  Value errorCode;        // BindFailed: as the gateway sent it
};

// A report's kind and fields: "type" "SUB_DEVICE_BIND_FAILED" is a bind failure; a dictionary with "devId"
// and "gwId" a joined sub-device; anything else Other.
VanyxSubDeviceReport vanyxsdk_subDeviceReport(const Value& object);

// A limit message's code: none unless the protocol is 201 and the data a dictionary; "errorCode" read as an
// integer (0: no limit).
std::optional<int64_t> vanyxsdk_subDeviceLimitCode(const VanyxSmartMQTTMessageModel& message);

}  // namespace vanyx
