/*
 * Decodes the phone's time, daylight-saving and weather answers from raw bytes. The fixed-layout
 * readers check the length once and then index directly, while the weather reader walks a cursor
 * and checks each length before it reads on. A failed check gives none for the whole answer, so
 * callers never see a half-filled result. No state is kept between calls.
 */
#include "testbed/ble/ble_answer_reader.h"

namespace vanyx::testbed {

std::optional<int16_t> bleAnswerTimeZone(const Bytes& data, size_t at) {
  if (data.size() < at + 2) return std::nullopt;
  // The cast to int16_t restores the sign: FE 0C joins to 65036 and comes out as -500.
  return static_cast<int16_t>(static_cast<uint16_t>((data[at] << 8) | data[at + 1]));
}

std::optional<BleAnswerCalendar> bleAnswerCalendar(const Bytes& data, size_t at) {
  if (data.size() < at + 7) return std::nullopt;
  BleAnswerCalendar c;
  c.year = data[at];
  c.month = data[at + 1];
  c.day = data[at + 2];
  c.hour = data[at + 3];
  c.minute = data[at + 4];
  c.second = data[at + 5];
  c.weekday = data[at + 6];
  // Each field is checked against its own range alone, so day 31 passes in any month; the year is
  // not limited.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 59 ||
      c.weekday > 6) {
    return std::nullopt;
  }
  return c;
}

std::optional<BleAnswerSummerTime> bleAnswerSummerTime(const Bytes& data) {
  if (data.size() < 13) return std::nullopt;
  BleAnswerSummerTime answer;
  bool allZero = true;
  // This looks for ten zero bytes, not ten '0' characters. Only the former leaves `time` empty; a
  // mix of zero bytes and digits fails below.
  for (size_t i = 0; i < 10; ++i) allZero = allZero && data[i] == 0;
  if (!allZero) {
    for (size_t i = 0; i < 10; ++i) {
      if (data[i] < '0' || data[i] > '9') return std::nullopt;
      answer.time.push_back(static_cast<char>(data[i]));
    }
  }
  answer.zone = *bleAnswerTimeZone(data, 10);
  answer.periodCount = data[12];
  answer.periodDigits.assign(data.begin() + 13, data.end());
  return answer;
}

std::optional<BleAnswerWeather> bleAnswerWeather(const Bytes& data, bool newForm) {
  size_t at = 0;
  if (data.empty() || data[at++] != 0x00) return std::nullopt;
  BleAnswerWeather weather;
  if (newForm) {
    if (data.size() < 2) return std::nullopt;
    weather.location = data[at++];
  }
  while (at < data.size()) {
    const size_t keyLength = data[at++];
    // The 2 stands for the type and length bytes after the key, so both can be read without
    // another check.
    if (data.size() < at + keyLength + 2) return std::nullopt;
    std::string key(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + keyLength));
    at += keyLength;
    const uint8_t type = data[at++];
    const size_t length = data[at++];
    if (data.size() < at + length) return std::nullopt;
    if (type == 0x00) {
      if (length != 4) return std::nullopt;
      const uint32_t bits = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) |
                            data[at + 3];
      // A key that occurs twice keeps its last value.
      weather.entries[key] = static_cast<int32_t>(bits);
    } else if (type == 0x01) {
      weather.entries[key] = std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + length));
    } else {
      return std::nullopt;
    }
    at += length;
  }
  return weather;
}

}  // namespace vanyx::testbed
