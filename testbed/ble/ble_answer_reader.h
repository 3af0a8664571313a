// A BLE device's reading of the phone's answers to its time, daylight-saving and weather requests, written
// from the answer layouts and not from the SDK: the time-zone field, the calendar time, the daylight-saving
// answer and the weather entries. Each reader answers none for bytes that do not hold its layout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "foundation/bytes.h"

namespace vanyx::testbed {

// The 2-byte big-endian two's-complement field at `at`.
std::optional<int16_t> bleAnswerTimeZone(const Bytes& data, size_t at);

struct BleAnswerCalendar {
  int year = 0;  // within the century
  int month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};
std::optional<BleAnswerCalendar> bleAnswerCalendar(const Bytes& data, size_t at);

// The daylight-saving answer: 10 time digits (empty when all zero), the zone field, the periods' digits.
struct BleAnswerSummerTime {
  std::string time;
  int16_t zone = 0;
  int periodCount = 0;
  std::string periodDigits;
};
std::optional<BleAnswerSummerTime> bleAnswerSummerTime(const Bytes& data);

// The weather payload: status 00, in the new form the location byte, then [key][type][value] entries.
struct BleAnswerWeather {
  int location = 0;  // new form: 1 the device's, 2 the phone's
  std::map<std::string, std::variant<int32_t, std::string>> entries;
};
std::optional<BleAnswerWeather> bleAnswerWeather(const Bytes& data, bool newForm);

}  // namespace vanyx::testbed
