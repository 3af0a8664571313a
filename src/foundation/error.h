// The error object every failure carries: a domain, a numeric code, a message and extra information.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

// The general error domain of the SDK.
inline constexpr std::string_view kVanyxErrorDomain = "com.vanyx.www";
// User-info keys of an error: its description (the message) and its failure reason (for cloud errors the
// cloud's code text, e.g. "ILLEGAL").
inline constexpr std::string_view kVanyxErrorDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kVanyxErrorFailureReasonKey = "NSLocalizedFailureReason";

struct VanyxError {
  std::string domain{kVanyxErrorDomain};
  int64_t code = 0;
  std::string message;
  Value userInfo;  // a dictionary or null; kVanyxErrorFailureReasonKey holds the cloud's code text when there is one

  VanyxError() = default;
  VanyxError(std::string domain, int64_t code, std::string message, Value userInfo = nullptr)
      : domain(std::move(domain)), code(code), message(std::move(message)), userInfo(std::move(userInfo)) {}

  bool operator==(const VanyxError&) const = default;

  // The failure reason text of the user info, or the empty text when there is none or it is not text.
  std::string failureReason() const {
    if (!userInfo.is_object()) return {};
    auto it = userInfo.find(kVanyxErrorFailureReasonKey);
    return it != userInfo.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
};

}  // namespace vanyx
