#include "ble/manager/ble_time_stamp.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "ble/manager/ble_local_encryption.h"
#include "cloud_api/smart_request.h"
#include "fmt/format.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr size_t kTimeStampMilliDigits = 13;

Bytes timeStampBig16(int64_t value) {
  const auto bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  return Bytes{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

int timeStampDigits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void VanyxBLETimeStamp::getCloudTimeStampWithSuccess(std::function<void()> success) {
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      kVanyxBLECloudTimeApi, Value::object(), "1.0",
      [request, success = std::move(success)](const Value& result) {
        const Value time = result.is_object() && result.contains("time") ? result["time"] : Value();
        if (!time.is_number() || time.get<double>() <= 0) return;
        VanyxBLELocalEncryption::saveLocalEncryptionUserDefalutDouble(time.get<double>(), kVanyxCloudTimeStamp);
        if (success) success();
      },
      [request](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLETimeStamp ==> cloud time failed: {}", error.code);
      });
}

std::string VanyxBLETimeStamp::getMilliUnixTimeStamp() {
  const double cloud = VanyxBLELocalEncryption::getLocalEncryptionUserDefalutDouble(kVanyxCloudTimeStamp);
  std::string text = fmt::format("{:.0f}", cloud * 1000);
  if (text.size() < kTimeStampMilliDigits) text.insert(0, kTimeStampMilliDigits - text.size(), '0');
  return text;
}

Bytes VanyxBLETimeStamp::timeZoneFieldOfOffset(std::string_view text) {
  // "+HH:MM" / "-HH:MM": both parts take the sign, the minutes in hundredths of an hour.
  const bool negative = text.find('+') == std::string_view::npos && !text.empty() && text[0] == '-';
  std::string_view rest = text.empty() ? text : text.substr(1);
  const size_t colon = rest.find(':');
  const int hours = timeStampDigits(rest.substr(0, colon));
  const int minutes = colon == std::string_view::npos ? 0 : timeStampDigits(rest.substr(colon + 1));
  const double value = hours * 100.0 + minutes * 100.0 / 60.0;
  return timeStampBig16(static_cast<int64_t>(std::trunc(negative ? -value : value)));
}

Bytes VanyxBLETimeStamp::getBLETimeZone() { return timeZoneFieldOfOffset(vanyxsdk_timeZone()); }

Bytes VanyxBLETimeStamp::getBLETimeZone(std::string_view offsetText) {
  std::string digits;
  for (char c : offsetText) {
    if (c != ':') digits.push_back(c);
  }
  char* end = nullptr;
  const long value = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
  return timeStampBig16(end && *end == '\0' ? value : 0);
}

Bytes VanyxBLETimeStamp::calendarTimeOf(double seconds, bool utc) {
  const auto whole = static_cast<time_t>(std::floor(seconds));
  std::tm fields{};
  if (utc) {
    gmtime_r(&whole, &fields);
  } else {
    localtime_r(&whole, &fields);
  }
  // The year's decimal text from its third character on.
  const std::string year = std::to_string(fields.tm_year + 1900);
  const int shortYear = year.size() > 2 ? timeStampDigits(std::string_view(year).substr(2)) : 0;
  return Bytes{static_cast<uint8_t>(shortYear),      static_cast<uint8_t>(fields.tm_mon + 1),
               static_cast<uint8_t>(fields.tm_mday), static_cast<uint8_t>(fields.tm_hour),
               static_cast<uint8_t>(fields.tm_min),  static_cast<uint8_t>(fields.tm_sec),
               static_cast<uint8_t>(fields.tm_wday)};
}

Bytes VanyxBLETimeStamp::getCalendarTimeTypeWhetherEncrypt(bool utc, bool cloud) {
  const double seconds = cloud ? VanyxBLELocalEncryption::getLocalEncryptionUserDefalutDouble(kVanyxCloudTimeStamp)
                               : Clock::wallSecondsSince1970();
  return calendarTimeOf(seconds, utc);
}

Bytes VanyxBLETimeStamp::sendMilliUnixTimeStampCommand() {
  const std::string text = getMilliUnixTimeStamp();
  Bytes out(text.begin(), text.end());
  vanyxsdk_appendBytes(out, getBLETimeZone());
  return out;
}

Bytes VanyxBLETimeStamp::sendCalendarTimeCommandWhetherIsZeroZone(bool utc) {
  Bytes out = getCalendarTimeTypeWhetherEncrypt(utc, true);
  vanyxsdk_appendBytes(out, getBLETimeZone());
  return out;
}

Bytes VanyxBLETimeStamp::getSystemTimeDataToBLE() {
  Bytes out = getCalendarTimeTypeWhetherEncrypt(false, false);
  vanyxsdk_appendBytes(out, getBLETimeZone());
  return out;
}

}  // namespace vanyx
