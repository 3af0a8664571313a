// The connect and disconnect modes of a BLE device, read from its product configuration, and the escaping
// of text before it is placed inside JSON text by hand.
#pragma once

#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

// The configuration entry "connect mode|disconnect mode" (modes 1 to 4).
inline constexpr std::string_view kVanyxBLEConnectionConfigKey = "bluetooth_connection";
inline constexpr int kVanyxBLEDefaultConnectMode = 1;
inline constexpr int kVanyxBLEDefaultDisconnectMode = 3;

class VanyxBLEGeneralHelper {
 public:
  // The connect mode: the first field of "bluetooth_connection" when the entry is text of exactly two
  // "|"-separated fields and the field reads as 1 to 4; otherwise 1. `config` may be null.
  static int configConnect(const Value& config);
  // The disconnect mode: the second field under the same conditions; otherwise 3.
  static int configDisconnect(const Value& config);
  // Escapes double quotes and slashes with a backslash, and doubles the backslash of the two-character
  // texts \n \d \b \f \r \t \a (either letter case, the letter coming out in lower case). Real control
  // characters stay as they are.
  static std::string string2JSONString(std::string_view text);
};

}  // namespace vanyx
