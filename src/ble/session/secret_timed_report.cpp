/*
 * Splits a timed report into its leading time and the DP bytes behind it, choosing the layout by
 * the first byte. Early returns hand back a split without data, and a binary report under an
 * unlisted wire code also sets dropped, so a caller can tell the two outcomes apart.
 */
#include "ble/session/secret_timed_report.h"

namespace vanyx {

namespace {

constexpr uint8_t kTimedReportAsciiForm = 0x00;
constexpr uint8_t kTimedReportBinaryForm = 0x01;
constexpr size_t kTimedReportMillisDigits = 13;
constexpr size_t kTimedReportSecondsDigits = 10;
constexpr size_t kTimedReportBinaryBytes = 4;

bool timedReportBigEndianWire(uint32_t wire) {
  return wire == 0x8003 || wire == 0x8005 || wire == 0x8007 || wire == 0x8009;
}

}  // namespace

VanyxBLETimedSplit vanyxBLESplitTimedDpData(const Bytes& data, uint32_t wireCode) {
  VanyxBLETimedSplit split;
  if (data.empty()) return split;
  if (data[0] == kTimedReportAsciiForm) {
    // The form byte and 13 digits take 14 bytes; a report of exactly 14 passes and yields empty
    // dpData.
    if (data.size() < 1 + kTimedReportMillisDigits) return split;
    std::string time;
    for (size_t i = 1; i <= kTimedReportMillisDigits; ++i) {
      // The time travels on to the cloud: only digits make a time.
      if (data[i] < '0' || data[i] > '9') return split;
      time.push_back(static_cast<char>(data[i]));
    }
    // Cutting the last three digits turns milliseconds into seconds without rounding:
    // 1700000000999 becomes 1700000000.
    split.data = VanyxBLETimedDpData{time.substr(0, kTimedReportSecondsDigits),
                                     Bytes(data.begin() + 1 + kTimedReportMillisDigits, data.end())};
    return split;
  }
  if (data[0] == kTimedReportBinaryForm) {
    const bool big = timedReportBigEndianWire(wireCode);
    if (!big && wireCode != 0x000A) {
      split.dropped = true;
      return split;
    }
    if (data.size() < 1 + kTimedReportBinaryBytes) return split;
    uint32_t value = 0;
    for (size_t i = 0; i < kTimedReportBinaryBytes; ++i) {
      // With 01 02 03 04 behind the form byte, big-endian reads indexes 1 to 4 and gives
      // 0x01020304; little-endian reads 4 down to 1 and gives 0x04030201.
      const uint8_t b = big ? data[1 + i] : data[kTimedReportBinaryBytes - i];
      value = (value << 8) | b;
    }
    split.data = VanyxBLETimedDpData{std::to_string(static_cast<int32_t>(value)),
                                     Bytes(data.begin() + 1 + kTimedReportBinaryBytes, data.end())};
    return split;
  }
  return split;
}

}  // namespace vanyx
