// The name of the system's time zone ("Europe/Berlin"), as the phone's default time zone gives it.
#pragma once

#include <string>

namespace vanyx {

// The zone named by $TZ (a leading ":" and a zoneinfo folder dropped), else the zone that /etc/localtime
// links to, else "UTC". The offset text of the same zone is vanyxsdk_timeZone() (foundation/time_util.h).
std::string vanyxsdk_defaultTimeZoneName();

// The zone name inside a zoneinfo path ("/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin"); the
// text itself, without a leading ":", when it names no zoneinfo folder. Exposed for tests.
std::string vanyxsdk_timeZoneNameFromPath(std::string path);

}  // namespace vanyx
