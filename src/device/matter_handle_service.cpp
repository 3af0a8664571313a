#include "device/matter_handle_service.h"

#include <vector>

#include "device_model/cache/device_utils.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {
constexpr const char* kMatterOnlineKey = "isOnline";
constexpr const char* kMatterLocalOnlineKey = "isLocalOnline";

void postMatterOnlineChange(const std::string& devId) {
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
}
}  // namespace

VanyxMatterHandleService& VanyxMatterHandleService::sharedInstance() {
  static NeverDestroyed<VanyxMatterHandleService> service;
  return *service;
}

bool VanyxMatterHandleService::storeFlag(std::map<std::string, Value>& table, const std::string& devId,
                                         const char* key, bool status) {
  auto it = table.find(devId);
  if (it != table.end() && it->second.is_object() && vanyxsdk_toBool(it->second.value(key, Value())) == status &&
      it->second.contains(key)) {
    return false;
  }
  Value record = it != table.end() && it->second.is_object() ? it->second : Value{{"devId", devId}};
  record[key] = status;
  table[devId] = std::move(record);
  return true;
}

bool VanyxMatterHandleService::readFlag(std::map<std::string, Value>& table, const std::string& devId,
                                        const char* key) {
  if (devId.empty()) return false;
  auto it = table.find(devId);
  if (it == table.end()) {
    table[devId] = Value{{"devId", devId}, {key, false}};
    return false;
  }
  return it->second.is_object() && vanyxsdk_toBool(it->second.value(key, Value()));
}

void VanyxMatterHandleService::updateMatterOnlineStatusWithDevId(const std::string& devId, bool status) {
  if (devId.empty()) return;
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = storeFlag(matterOnlineDict_, devId, kMatterOnlineKey, status);
  }
  if (changed) postMatterOnlineChange(devId);
}

void VanyxMatterHandleService::updateMatterLocalOnlineStatusWithDevId(const std::string& devId, bool status) {
  if (devId.empty()) return;
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = storeFlag(matterLocalOnlineDict_, devId, kMatterLocalOnlineKey, status);
  }
  if (changed) VanyxDeviceUtils::deviceOnlineUpdate(devId);
}

void VanyxMatterHandleService::updateMatterControlStateWithDevId(const std::string& devId, bool control) {
  if (devId.empty()) return;
  {
    std::lock_guard lock(mutex_);
    auto it = matterControlDict_.find(devId);
    if (it != matterControlDict_.end() && it->second == control) return;
    matterControlDict_[devId] = control;
  }
  VanyxDeviceUtils::deviceMatterControlUpdate(devId);
}

void VanyxMatterHandleService::updateMatterDeviceRelationWithDevId(const std::string& devId, int64_t nodeId) {
  if (devId.empty()) return;
  std::lock_guard lock(mutex_);
  matterRelationDict_[devId] = nodeId;
}

void VanyxMatterHandleService::updateAllMatterOnlineStatus(bool status) {
  std::vector<std::string> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& [devId, record] : matterOnlineDict_) {
      if (storeFlag(matterOnlineDict_, devId, kMatterOnlineKey, status)) changed.push_back(devId);
    }
  }
  for (const auto& devId : changed) postMatterOnlineChange(devId);
}

void VanyxMatterHandleService::clear() {
  std::lock_guard lock(mutex_);
  matterOnlineDict_.clear();
  matterControlDict_.clear();
  matterLocalOnlineDict_.clear();
}

bool VanyxMatterHandleService::isOnline(const std::string& devId) {
  std::lock_guard lock(mutex_);
  return readFlag(matterOnlineDict_, devId, kMatterOnlineKey);
}

bool VanyxMatterHandleService::isLocalOnline(const std::string& devId) {
  std::lock_guard lock(mutex_);
  return readFlag(matterLocalOnlineDict_, devId, kMatterLocalOnlineKey);
}

bool VanyxMatterHandleService::canMatterControl(const std::string& devId) {
  if (devId.empty()) return false;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = matterControlDict_.try_emplace(devId, false);
  return it->second;
}

int64_t VanyxMatterHandleService::fetchNodeIdWithDevId(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = matterRelationDict_.find(devId);
  return it == matterRelationDict_.end() ? 0 : it->second;
}

std::map<std::string, Value> VanyxMatterHandleService::matterOnlineDict() const {
  std::lock_guard lock(mutex_);
  return matterOnlineDict_;
}

std::map<std::string, bool> VanyxMatterHandleService::matterControlDict() const {
  std::lock_guard lock(mutex_);
  return matterControlDict_;
}

std::map<std::string, int64_t> VanyxMatterHandleService::matterRelationDict() const {
  std::lock_guard lock(mutex_);
  return matterRelationDict_;
}

std::map<std::string, Value> VanyxMatterHandleService::matterLocalOnlineDict() const {
  std::lock_guard lock(mutex_);
  return matterLocalOnlineDict_;
}

}  // namespace vanyx
