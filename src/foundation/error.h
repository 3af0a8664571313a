// The error object every failure carries: a domain, a numeric code, a message and extra information.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

// The general error domain of the SDK.
inline constexpr std::string_view kVanyxErrorDomain = "com.vanyx.www";

struct VanyxError {
  std::string domain{kVanyxErrorDomain};
  int64_t code = 0;
  std::string message;
  Value userInfo;  // a dictionary or null; "failureReason" holds the cloud's code text when there is one

  VanyxError() = default;
  VanyxError(std::string domain, int64_t code, std::string message, Value userInfo = nullptr)
      : domain(std::move(domain)), code(code), message(std::move(message)), userInfo(std::move(userInfo)) {}

  bool operator==(const VanyxError&) const = default;
};

}  // namespace vanyx
