#include "device_model/cache/ble_online_status.h"

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_utils.h"

namespace vanyx {

namespace {

bool flagOf(const Value& entry, const char* key) {
  return entry.is_object() && entry.contains(key) && vanyxsdk_toBool(entry[key]);
}

void announceBleChange(const std::string& devId) {
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
}
}  // namespace

VanyxBLEOnlineStatus& VanyxBLEOnlineStatus::sharedInstance() {
  static NeverDestroyed<VanyxBLEOnlineStatus> instance;
  return *instance;
}

Value VanyxBLEOnlineStatus::entryOf(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = bleList_.find(devId);
  return it == bleList_.end() ? Value() : it->second;
}

void VanyxBLEOnlineStatus::updateBLEOnlineStatusWithDevId(const std::string& devId, bool status) {
  VANYX_LOGD(kVanyxSmartKitLogModule, "[corekit] -- device update online deviceId:{},status:{}", devId, status ? 1 : 0);
  if (devId.empty()) return;
  if (status) VanyxDeviceOnlineCacheHelper::sharedInstance().reportConnectDevId(devId);
  {
    std::lock_guard lock(mutex_);
    auto it = bleList_.find(devId);
    if (it != bleList_.end()) {
      if (it->second.contains("isOnline") && vanyxsdk_toBool(it->second["isOnline"]) == status) return;
      it->second["isOnline"] = status;
    } else {
      bleList_[devId] = Value{{"devId", devId}, {"isOnline", status}, {"isBeaconOnline", false}, {"isSlaveOnline", false}};
    }
  }
  announceBleChange(devId);
}

void VanyxBLEOnlineStatus::updateFlag(const std::string& devId, const char* flag, bool status) {
  if (devId.empty()) return;
  if (status) VanyxDeviceOnlineCacheHelper::sharedInstance().reportConnectDevId(devId);
  {
    std::lock_guard lock(mutex_);
    Value& entry = bleList_[devId];  // an entry made here holds only this flag
    if (!entry.is_object()) entry = Value::object();
    if (flagOf(entry, flag) == status) {  // a missing flag counts as false
      if (entry.empty()) bleList_.erase(devId);  // nothing was there and nothing changes
      return;
    }
    entry[flag] = status;
  }
  announceBleChange(devId);
}

void VanyxBLEOnlineStatus::updateBLEBeaconOnlineStatusWithDevId(const std::string& devId, bool status) {
  updateFlag(devId, "isBeaconOnline", status);
}

void VanyxBLEOnlineStatus::updateBleSlaveOnlineStatusWithDevId(const std::string& devId, bool status) {
  updateFlag(devId, "isSlaveOnline", status);
}

bool VanyxBLEOnlineStatus::onlineStatus(const VanyxSmartDeviceModel& model) const {
  const Value entry = entryOf(model.devId());
  if (entry.is_null()) return model.gwType() == "v";
  return flagOf(entry, "isOnline") || flagOf(entry, "isBeaconOnline") || flagOf(entry, "isSlaveOnline");
}

bool VanyxBLEOnlineStatus::isOnline(const std::string& devId) const {
  const Value entry = entryOf(devId);
  if (entry.is_null()) {
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    return model && model->gwType() == "v";
  }
  return flagOf(entry, "isOnline") || flagOf(entry, "isBeaconOnline") || flagOf(entry, "isSlaveOnline");
}

bool VanyxBLEOnlineStatus::onlinStatusOfBleBeaconOnline(const VanyxSmartDeviceModel& model) const {
  const Value entry = entryOf(model.devId());
  return entry.is_null() ? model.gwType() == "v" : flagOf(entry, "isBeaconOnline");
}

bool VanyxBLEOnlineStatus::onlinStatusOfBleSlaveOnline(const VanyxSmartDeviceModel& model) const {
  const Value entry = entryOf(model.devId());
  return entry.is_null() ? model.gwType() == "v" : flagOf(entry, "isSlaveOnline");
}

bool VanyxBLEOnlineStatus::bLECloudOnlineStatus(const VanyxSmartDeviceModel& model) const {
  return model.isWifiOnline();
}

bool VanyxBLEOnlineStatus::isBLECloudOnline(const std::string& devId) const {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  return model && model->isWifiOnline();
}

Value VanyxBLEOnlineStatus::bleList() const {
  std::lock_guard lock(mutex_);
  Value list = Value::object();
  for (const auto& [id, entry] : bleList_) list[id] = entry;
  return list;
}

void VanyxBLEOnlineStatus::setBleList(const Value& list) {
  std::lock_guard lock(mutex_);
  bleList_.clear();
  if (!list.is_object()) return;
  for (const auto& [id, entry] : list.items()) bleList_[id] = entry;
}

}  // namespace vanyx
