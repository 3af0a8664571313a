#include "device/version_support.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {
constexpr double kLpvLimit = 3.5;
constexpr double kPvLimit = 2.3;
}  // namespace

bool isLANAndMQTTVersionSupport(const VanyxSmartDeviceModel& model) {
  const Value meta = model.meta();
  if (meta.is_object() && meta.contains("ext_module_in")) return true;
  if (model.deviceType() == 1) {
    auto modules = model.moduleMap();
    auto wifi = modules ? modules->wifi() : nullptr;
    if (!wifi || wifi->cadv().empty()) return true;
  }
  if (model.lpv() > kLpvLimit) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] Invalid lpv version. devId:{} devType:{}", model.devId(),
               model.deviceType());
    return false;
  }
  if (model.pv() > kPvLimit) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] Invalid pv version. devId:{} devType:{}", model.devId(),
               model.deviceType());
    return false;
  }
  return true;
}

bool isDeviceLanAndMQTTVersionSupport(const std::string& devId) {
  if (devId.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] Invalid devId");
    return false;
  }
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] No device model cache found for devId. devId:{}", devId);
    return false;
  }
  return isLANAndMQTTVersionSupport(*model);
}

bool isGroupLanAndMQTTVersionSupport(const std::string& groupId) {
  if (groupId.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] Invalid groupId");
    return false;
  }
  auto group = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId)));
  if (!group) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] No group model cache found for groupId, groupId:{}", groupId);
    return false;
  }
  return group->isLANAndMQTTVersionSupport();
}

bool IsDeviceOrGroupLanAndMQTTVersionSupport(const std::string& id, int isGroup) {
  return isGroup != 0 ? isGroupLanAndMQTTVersionSupport(id) : isDeviceLanAndMQTTVersionSupport(id);
}

}  // namespace vanyx
