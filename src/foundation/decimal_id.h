// Ids that travel as decimal text (home, room and group ids in topics, message bodies and app calls) read
// as numbers exactly: "12ab", " 12", "+12" or "" name no id, where a leading-integer read would take them for
// another one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

// The value of `text` when it is one or more ASCII digits and fits a signed 64-bit integer; none otherwise.
std::optional<int64_t> vanyxsdk_decimalId(std::string_view text);

// The same for a dynamic value: an integer number as it is (a whole floating-point number too), a text by
// the rule above; none for anything else (negative numbers included).
std::optional<int64_t> vanyxsdk_decimalIdOf(const Value& value);

}  // namespace vanyx
