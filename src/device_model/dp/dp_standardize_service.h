// VanyxDpStandardizeService: translates between standard DP codes (which name a function the same way for
// every product of a category) and the DP ids of one device or group. A `standard` product uses the
// standard codes as its own DP codes; any other translates through the rules of its standard schema, which
// may also convert values. Stateless; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

// The conversion strategies this SDK supports, in order.
const std::vector<std::string>& VanyxSupportStrategy();

class VanyxDpStandardizeService {
 public:
  // Standard codes to DP ids. Sets `error` (3005) when a code could not be converted or the input is empty;
  // answers what was converted in every case.
  static Value standardizePublishWithDpCodes(const Value& dpCodes, const VanyxSmartDeviceModel& device,
                                             std::optional<VanyxError>* error = nullptr);
  static Value standardizePublishWithDpCodes(const Value& dpCodes, const VanyxSmartGroupModel& group,
                                             std::optional<VanyxError>* error = nullptr);
  // DP ids to standard codes. A result smaller than the input is normal; `error` is set when the result
  // grew or the input is empty.
  static Value standardizeReportWithDps(const Value& dps, const VanyxSmartDeviceModel& device,
                                        std::optional<VanyxError>* error = nullptr);
  static Value standardizeReportWithDps(const Value& dps, const VanyxSmartGroupModel& group,
                                        std::optional<VanyxError>* error = nullptr);
  // Target code to converted value, by the value mapping (target code to "" / "$" / JSON value table /
  // constant text) and the standard type ("Integer" and "Boolean" convert looked-up values).
  static Value convertValue(const Value& value, const std::string& standardType, const Value& strategyValue);
};

}  // namespace vanyx
