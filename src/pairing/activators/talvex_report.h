// The report an assisting device sends (MQTT protocol 63) for each device waiting to be paired that it
// found: product id, uuid, MAC and, optionally, the security level. A pure reading of the message body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

// The MQTT protocol number of every Talvex message, in both directions.
inline constexpr int64_t kVanyxTalvexProtocol = 63;

struct VanyxTalvexReport {
  std::string pid;
  std::string uuid;
  std::string mac;
  Value sl;  // as reported; null when the report has none
};

// The report in `body`; none when the body is not a dictionary or has no uuid (an empty text counts as none):
// such a report names no device that could be chosen or added.
std::optional<VanyxTalvexReport> vanyxsdk_talvexReportFromBody(const Value& body);

}  // namespace vanyx
