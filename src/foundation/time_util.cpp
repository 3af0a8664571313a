/*
 * Combines the SDK clock with the stored server offset, and formats the zone offset the system
 * reports for the clock's current time.
 */
#include "foundation/time_util.h"

#include <fmt/format.h>

#include <ctime>

#include "foundation/clock.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"

namespace vanyx {

double vanyxsdk_serverTimeIntervalSince1970() {
  return Clock::wallSecondsSince1970() + vanyxsdk_toDouble(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxTimeOffsetKey));
}

std::string vanyxsdk_timeZoneText(long offsetSeconds) {
  char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is taken off first so that division and remainder work on a non-negative number:
  // -12600 gives 210 minutes, then "-03:30".
  long minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string vanyxsdk_timeZone() {
  std::time_t now = std::chrono::system_clock::to_time_t(Clock::wallNow());
  std::tm local{};
  localtime_r(&now, &local);
  return vanyxsdk_timeZoneText(local.tm_gmtoff);
}

}  // namespace vanyx
