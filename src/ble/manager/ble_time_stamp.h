// VanyxBLETimeStamp: the time payloads a BLE device asks for. The cloud's time is fetched and kept in the
// encrypted per-user store (the last good value survives a failed call); the payloads are built from it or
// from the phone's clock, with the phone's time-zone field. Class operations only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// The store item of the last cloud time (seconds since 1970).
inline constexpr std::string_view kVanyxCloudTimeStamp = "kVanyxCloudTimeStamp";
inline constexpr std::string_view kVanyxBLECloudTimeApi = "vanyx.p.time.get";

class VanyxBLETimeStamp {
 public:
  // Asks the cloud for its time; a positive answer is stored, then `success` runs (on the main queue). A
  // failed call or a time that is not positive calls nothing.
  static void getCloudTimeStampWithSuccess(std::function<void()> success);
  // The stored cloud time in milliseconds, decimal ASCII padded with "0" to at least 13 digits.
  static std::string getMilliUnixTimeStamp();
  // The phone's current UTC offset in hundredths of an hour, 2 bytes big-endian two's complement.
  static Bytes getBLETimeZone();
  // An offset text read as HHMM digits ("+05:45" gives 545), 2 bytes big-endian; 0 for unreadable text.
  static Bytes getBLETimeZone(std::string_view offsetText);
  // Year within the century, month, day, hour, minute, second, weekday (0 Sunday): in UTC or the phone's
  // zone, of the stored cloud time or the phone's clock.
  static Bytes getCalendarTimeTypeWhetherEncrypt(bool utc, bool cloud);
  // The millisecond text then the phone's time-zone field: 15 bytes (or more for a far future).
  static Bytes sendMilliUnixTimeStampCommand();
  // The stored cloud time's calendar (UTC or local) then the phone's time-zone field: 9 bytes.
  static Bytes sendCalendarTimeCommandWhetherIsZeroZone(bool utc);
  // The phone clock's local calendar then the phone's time-zone field: 9 bytes.
  static Bytes getSystemTimeDataToBLE();

  // The pieces behind the phone's fields, for a given offset text ("+HH:MM") and instant.
  static Bytes timeZoneFieldOfOffset(std::string_view offsetText);
  static Bytes calendarTimeOf(double secondsSince1970, bool utc);
};

}  // namespace vanyx
