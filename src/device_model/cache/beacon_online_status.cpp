#include "device_model/cache/beacon_online_status.h"

#include <vector>

#include "foundation/never_destroyed.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"

namespace vanyx {

namespace {
void announceBeaconChange(const std::string& devId) {
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
}
}  // namespace

VanyxBeaconOnlineStatus& VanyxBeaconOnlineStatus::sharedInstance() {
  static NeverDestroyed<VanyxBeaconOnlineStatus> instance;
  return *instance;
}

void VanyxBeaconOnlineStatus::updateBeaconOnlineStatusWithDevId(const std::string& devId, bool status) {
  if (devId.empty()) return;
  {
    std::lock_guard lock(mutex_);
    auto it = beaconList_.find(devId);
    if (it != beaconList_.end() && it->second == status) return;
    beaconList_[devId] = status;
  }
  announceBeaconChange(devId);
}

void VanyxBeaconOnlineStatus::updateAllBeaconOnlineStatus(bool status) {
  std::vector<std::string> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, flag] : beaconList_) {
      if (flag == status) continue;
      flag = status;
      changed.push_back(id);
    }
  }
  for (const auto& id : changed) announceBeaconChange(id);
}

bool VanyxBeaconOnlineStatus::isOnline(const std::string& devId) const {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model || !model->capabilityIsSupport(21)) return false;
  if (model->gwType() == "v") return true;
  std::lock_guard lock(mutex_);
  auto it = beaconList_.find(devId);
  return it != beaconList_.end() && it->second;
}

bool VanyxBeaconOnlineStatus::isBeaconCloudOnline(const std::string& devId) const {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  return model && model->isWifiOnline();
}

Value VanyxBeaconOnlineStatus::beaconList() const {
  std::lock_guard lock(mutex_);
  Value list = Value::object();
  for (const auto& [id, flag] : beaconList_) list[id] = Value{{"devId", id}, {"isOnline", flag}};
  return list;
}

}  // namespace vanyx
