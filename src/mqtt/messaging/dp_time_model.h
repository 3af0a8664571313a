// VanyxSmartDPTimeModel: the DPs of one sub-device with their report times, held until the sub-device's
// record is cached.
#pragma once

#include "foundation/value.h"

namespace vanyx {

struct VanyxSmartDPTimeModel {
  Value dps = Value::object();      // DP id to value
  Value dpsTime = Value::object();  // DP id to report time in milliseconds
};

}  // namespace vanyx
