// The answers a router not yet paired sends over the LAN (command type 66) about its broadband uplink: the
// connection types it supports, and the outcome of a connection set-up. A pure reading of the frame's body,
// so that any bytes a device sends can be checked without a session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// The LAN command type of the broadband exchange.
inline constexpr int32_t kVanyxLanTypeRouterBroadband = 66;
// "reqType" of the connection-type query and of the set-up's answer.
inline constexpr std::string_view kVanyxRouterReqTypeConnType = "broadbandConnType";
inline constexpr std::string_view kVanyxRouterReqTypeConnSetting = "broadbandConnSetting";

struct VanyxRouterAnswer {
  enum class Kind { ConnectTypes, ConnectSetting };
  Kind kind = Kind::ConnectTypes;
  bool success = false;
  // "broadConnType" as the router sent it (null when it sent none); read on success only.
  Value connectTypes;
  // The router's refusal: empty domain, "errCode" as the code. Set when `success` is false.
  std::optional<VanyxError> error;
};

// The answer carried by a type-66 body ({"reqType", "data": {...}}); none for another "reqType" or a body
// that is not a dictionary. A "data" that is not a dictionary reads as an empty one (no success).
std::optional<VanyxRouterAnswer> vanyxsdk_routerAnswerFromBody(const Value& body);

}  // namespace vanyx
