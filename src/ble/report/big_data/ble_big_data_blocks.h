// The blocks through which a stored-record read reports as it goes: the device's transfer progress, the
// parsed records, and the upload's progress (percentages 0 to 100).
#pragma once

#include <functional>

#include "foundation/value.h"

namespace vanyx {

using VanyxBLEBigDataProgress = std::function<void(float percent)>;
using VanyxBLEBigDataRecordsBlock = std::function<void(const Value& records)>;
using VanyxSmartBatchProgress = std::function<void(float percent)>;

}  // namespace vanyx
