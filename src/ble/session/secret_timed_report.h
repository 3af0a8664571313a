// The time stamp in front of the DP data of a timed Security report: either 13 ASCII digits of
// milliseconds (form 00) or a 32-bit number of seconds (form 01, big-endian for the report wire codes
// 0x8003, 0x8005, 0x8007 and 0x8009, little-endian for 0x000A). Pure, so that it can be checked alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

struct VanyxBLETimedDpData {
  // The DP time as decimal text of seconds.
  std::string dpsTime;
  Bytes dpData;
};

struct VanyxBLETimedSplit {
  // A form-01 report under a wire code that carries no such time: dropped without acknowledgement.
  bool dropped = false;
  // None when the data holds no usable time (an unknown form, too short, or non-digit time text): the
  // report is then treated as undecodable.
  std::optional<VanyxBLETimedDpData> data;
};

VanyxBLETimedSplit vanyxBLESplitTimedDpData(const Bytes& data, uint32_t wireCode);

}  // namespace vanyx
