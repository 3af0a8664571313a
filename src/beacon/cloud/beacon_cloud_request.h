// VanyxBeaconCloudRequest: the cloud calls of beacon pairing, of the binding check of version 1 adverts
// and of beacon groups. Each operation checks its arguments, sends one request, checks the answer's shape
// and calls its result block exactly once (when one is given), on the main queue for cloud answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view VanyxBDeviceQueryBindingStatus = "vanyx.m.device.bind.status.get";
inline constexpr std::string_view kVanyxBDeviceQueryBindingStatusVersion = "2.0";

class VanyxBeaconCloudRequest {
 public:
  // (request succeeded, the cloud's answer, the request's error or none).
  using BindingStatusResult = std::function<void(bool success, bool isBound, const std::optional<VanyxError>& error)>;

  // Asks whether the device is bound: post data with the given ones of "uuid", "mac" and "encryptValue".
  // A number (or boolean) answer gives (true, its truth, none); any other answer (true, false, none); a
  // failed request (false, false, its error).
  static void queryDeviceBindingStatus(const std::optional<std::string>& uuid, const std::optional<std::string>& mac,
                                       const std::optional<std::string>& encryptValue, BindingStatusResult result);
};

}  // namespace vanyx
