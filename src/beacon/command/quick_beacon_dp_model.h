// VanyxQuickBeaconDpModel: one DP read from the hex text of a quick-beacon report: two digits of DP id,
// one digit of type code, one digit of length n, then 2n digits of value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanyx {

class VanyxQuickBeaconDpModel {
 public:
  // The DP at the start of `hex`; none when the text is shorter than its header and value, or a header
  // digit is no hex digit.
  static std::optional<VanyxQuickBeaconDpModel> initWithDpData(std::string_view hex);
  // The text after the first DP when the text has at least 5 digits and is longer than that DP; else none.
  static std::optional<std::string> splitDpData(std::string_view hex);

  std::string dpId;      // decimal text
  std::string dpType;    // decimal text
  int64_t dpLength = 0;  // value bytes
  std::string dpValue;   // 2 * dpLength hex digits
};

}  // namespace vanyx
