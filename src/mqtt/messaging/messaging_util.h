// Small helpers of the device message layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// Log module of the device message layer.
inline constexpr std::string_view kVanyxMessagingLogModule = "VanyxSmartKit";

// An error as a plain value: {"domain", "code", "message", "userInfo"}.
Value vanyxsdk_errorValue(const VanyxError& error);
// The last "/"-separated component of a topic (the whole topic when it has no "/").
std::string vanyxsdk_lastTopicComponent(std::string_view topic);
// `text` split at every `separator` (an empty text gives one empty part).
std::vector<std::string> vanyxsdk_split(std::string_view text, char separator);
// The text of a value as the dispatcher reads body members: strings as they are, numbers in decimal,
// null / missing as the empty text.
std::string vanyxsdk_memberString(const Value& dict, std::string_view key);

}  // namespace vanyx
