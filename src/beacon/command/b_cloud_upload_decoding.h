// The decoders of beacon DP reports: the 10 parameter bytes of a version 1 report and the hex text of a
// quick-beacon report's 16 decrypted bytes, back to DP dictionaries by the device's schema. The report
// upload (VanyxBCloudUpload) calls them; malformed reports give none or an empty dictionary, never a DP
// read past the report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "beacon/command/quick_beacon_dp_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

struct VanyxBCloudUploadDecoding {
  // At most one DP from a version 1 report (id, type, length capped at 7, value); none for fewer than 10
  // bytes or length 0; an empty dictionary for an unknown type or an enum position outside the range.
  static std::optional<Value> convertDpsData(const Bytes& params, const VanyxSmartDeviceModel& device);
  // The DPs of a quick-beacon report, one after another until the text ends, a DP id 00 follows or fewer
  // than 5 digits remain; none when the first DP id is 0 or the first DP cannot be read. Enum names come
  // from the schema of the cached device `deviceId`.
  static std::optional<Value> dpsOfdecodeDpStr(std::string_view hex, const std::string& deviceId);
  // One quick-beacon DP as a dictionary of at most one entry.
  static Value createDpDictWithDpModel(const VanyxQuickBeaconDpModel& model, const std::string& deviceId);
};

}  // namespace vanyx
