// Server-corrected time and the phone's time-zone offset, both through the SDK's clock (foundation/clock.h).
#pragma once

#include <string>
#include <string_view>

namespace vanyx {

// Settings key (VanyxSDKUserDefault) of the server clock offset in seconds: server time minus device time.
inline constexpr std::string_view kVanyxTimeOffsetKey = "VanyxTimeOffset";

// The clock's seconds since 1970 plus the stored server clock offset (0 when none is stored).
double vanyxsdk_serverTimeIntervalSince1970();

// The local time zone's current offset from UTC, daylight saving included, as "+HH:MM" or "-HH:MM".
std::string vanyxsdk_timeZone();
// The "+HH:MM" / "-HH:MM" text of an offset in seconds east of UTC (seconds are dropped).
std::string vanyxsdk_timeZoneText(long offsetSeconds);

}  // namespace vanyx
