/*
 * Sorts a timer target id into one of four kinds by asking the shared cache for a group first and
 * a device second, and folds the kinds into a 0 or 1 business type.
 */
#include "services/timers/timer_target_kind.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/value_convert.h"

namespace vanyx {

std::string vanyxTimerTargetKind(const std::string& id) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  // Group ids are decimal numbers; the group cache is keyed by the id's numeric value.
  if (!id.empty()) {
    if (auto group = cache.getGroupInfoWithGroupId(vanyxsdk_toInt(Value(id)))) {
      return std::string(group->type() == kVanyxTimerMeshGroupType ? kVanyxTimerKindMeshGroup
                                                                   : kVanyxTimerKindDeviceGroup);
    }
  }
  // Reached only when no group matched, so an id found in both caches counts as a group.
  auto device = id.empty() ? nullptr : cache.getDeviceInfoWithDevId(id);
  if (device && device->deviceType() == kVanyxTimerMeshDeviceType) return std::string(kVanyxTimerKindMesh);
  return std::string(kVanyxTimerKindDevice);
}

uint64_t vanyxTimerBizTypeOfKind(std::string_view kind) {
  return kind == kVanyxTimerKindDeviceGroup || kind == kVanyxTimerKindMeshGroup ? 1 : 0;
}

}  // namespace vanyx
