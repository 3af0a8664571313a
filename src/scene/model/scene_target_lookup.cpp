/*
 * Answers device and group look-ups from the shared core cache, turning an empty id away before
 * the cache is asked.
 */
#include "scene/model/scene_target_lookup.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/value_convert.h"

namespace vanyx::scene {

std::shared_ptr<VanyxSmartDeviceModel> deviceModelWithId(const std::string& devId) {
  if (devId.empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

std::shared_ptr<VanyxSmartGroupModel> groupModelWithId(const std::string& groupId) {
  if (groupId.empty()) return nullptr;
  // The cache takes a numeric group id, so the text "12" is converted to 12 first.
  return VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId)));
}

}  // namespace vanyx::scene
