// VanyxBLEPointEventService: reports which connection strategy a BLE device is configured for and whether
// the manager's connection succeeded, as one analytics event. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

// The analytics event of a device's connection strategy, and the strategy of a device that names none.
inline constexpr std::string_view kVanyxBLEConnectWayEventId = "vanyx_xo6c8zlgkm224woneehuhgg3dpu33rbg";
inline constexpr std::string_view kVanyxBLEDefaultConnectTypeStrategy = "1|3";
// The error code reported with a failed connection.
inline constexpr std::string_view kVanyxBLEConnectWayFailedCode = "-1";

struct VanyxBLEEventWayModel {
  std::string category, subCategory, thirdCategory, device_id, pid, pv, extend;
};

struct VanyxBLEEventConnectWayModel : VanyxBLEEventWayModel {
  std::string connectTypeStrategy, result, errorCode;

  // The attributes, keyed by the field names; fields without a value are left out.
  Value toJson() const;
};

class VanyxBLEPointEventService {
 public:
  // The strategy of the cached device `devId` with `result` (1 connected, 0 failed) and the error code.
  // Nothing is posted for a device that is not cached.
  void reportConnectWayToClouldWithDeviceId(const std::string& devId, uint64_t result, const std::string& errorCode);
  void reportConnectWayToClouldWithModel(const VanyxBLEEventConnectWayModel& model);
};

}  // namespace vanyx
