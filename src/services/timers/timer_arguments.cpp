/*
 * Screens the ids of a timer call before anything is sent, reporting a bad one through the failure
 * block.
 */
#include "services/timers/timer_arguments.h"

#include <charconv>

#include "foundation/error_table.h"

namespace vanyx {

void vanyxTimerFailArgument(const VanyxFailureError& failure, const std::string& message) {
  if (failure) failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, message));
}

bool vanyxTimerArgumentsPresent(std::initializer_list<VanyxTimerArgument> arguments, const VanyxFailureError& failure) {
  for (const auto& [name, text] : arguments) {
    if (text.empty()) {
      vanyxTimerFailArgument(failure, std::string(name) + " is empty");
      return false;
    }
  }
  return true;
}

std::optional<int64_t> vanyxTimerIdNumber(std::string_view text) {
  // from_chars accepts a minus sign but not a plus, so a leading plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For "12a" parsing stops at the "a", so end falls short of the text and the answer is none, not
  // 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vanyx
