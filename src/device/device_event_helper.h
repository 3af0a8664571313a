// VanyxSmartDeviceEventHelper: the analytics OS category of a device or a group, one number that classifies
// it by its transports, protocol versions and special kinds. Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

// The category of a device or group that fits none of the kinds below.
inline constexpr uint64_t kVanyxOSCategoryUnknown = 9999;

class VanyxSmartDeviceEventHelper {
 public:
  // The device's category (9999 without a model).
  static uint64_t osCategoryByDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  // 9100 + the group's type for types 0 to 4, else 9999.
  static uint64_t osCategoryByGroup(const VanyxSmartGroupModel& group);
};

}  // namespace vanyx
