// Splits timed DP report data into its time and DP data. Input: two bytes of wire code (big-endian), then
// the data. The DP data handed on must be a tail of the input, the time plain decimal text; any crash or
// sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ble/session/secret_timed_report.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t wire = (uint32_t{data[0]} << 8) | data[1];
  const Bytes input(data + 2, data + size);
  const VanyxBLETimedSplit split = vanyxBLESplitTimedDpData(input, wire);
  if (split.dropped && split.data) std::abort();
  if (!split.data) return 0;
  const auto& dps = split.data->dpData;
  if (dps.size() >= input.size()) std::abort();
  if (!std::equal(dps.begin(), dps.end(), input.end() - static_cast<std::ptrdiff_t>(dps.size()))) std::abort();
  for (size_t i = 0; i < split.data->dpsTime.size(); ++i) {
    const char c = split.data->dpsTime[i];
    if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-')) std::abort();
  }
  return 0;
}
