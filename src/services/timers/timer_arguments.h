// The check of the ids a timer call cannot go without. An empty device, group or business id, task name or
// timer id would make the cloud act on no target or on the wrong one, so such a call fails at once instead.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/blocks.h"

namespace vanyx {

// A named argument and its text.
using VanyxTimerArgument = std::pair<std::string_view, std::string_view>;

// True when every argument is non-empty. Otherwise calls `failure` (when given) at once on the caller's thread
// with error 1501 of the general domain naming the first empty argument, and answers false.
bool vanyxTimerArgumentsPresent(std::initializer_list<VanyxTimerArgument> arguments, const VanyxFailureError& failure);

// The timer id text as a signed 64-bit number: optional sign and decimal digits only, in range. None for
// anything else (reading such a text as 0 would address timer 0).
std::optional<int64_t> vanyxTimerIdNumber(std::string_view text);

// Calls `failure` (when given) at once with error 1501 of the general domain and `message`.
void vanyxTimerFailArgument(const VanyxFailureError& failure, const std::string& message);

}  // namespace vanyx
