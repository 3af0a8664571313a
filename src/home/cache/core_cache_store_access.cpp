#include "home/cache/core_cache_store_access.h"

#include <mutex>
#include <shared_mutex>

namespace vanyx {

void VanyxCoreCacheStoreAccess::putDevice(const VanyxDeviceModelPtr& model) {
  if (!model || model->devId().empty()) return;
  std::unique_lock lock(core_.mutex_);
  core_.putDeviceLocked(model);
}

void VanyxCoreCacheStoreAccess::removeDevices(const std::vector<std::string>& devIds) {
  std::unique_lock lock(core_.mutex_);
  for (const auto& id : devIds) core_.eraseDeviceLocked(id);
}

std::unordered_map<std::string, VanyxDeviceModelPtr> VanyxCoreCacheStoreAccess::deviceData() const {
  std::shared_lock lock(core_.mutex_);
  return core_.deviceData_;
}

void VanyxCoreCacheStoreAccess::putGroup(const VanyxGroupModelPtr& group) {
  if (!group || group->groupId().empty()) return;
  std::unique_lock lock(core_.mutex_);
  core_.groupData_[group->groupId()] = group;
}

void VanyxCoreCacheStoreAccess::removeGroups(const std::vector<std::string>& groupIds) {
  std::unique_lock lock(core_.mutex_);
  for (const auto& id : groupIds) core_.groupData_.erase(id);
}

std::map<std::string, VanyxGroupModelPtr> VanyxCoreCacheStoreAccess::groupData() const {
  std::shared_lock lock(core_.mutex_);
  return core_.groupData_;
}

void VanyxCoreCacheStoreAccess::clearGroupDeviceRelation() {
  std::unique_lock lock(core_.mutex_);
  core_.groupDeviceRelation_.clear();
}

void VanyxCoreCacheStoreAccess::setGroupDeviceRelation(const std::string& groupKey, std::vector<std::string> devIds) {
  std::unique_lock lock(core_.mutex_);
  core_.groupDeviceRelation_[groupKey] = std::move(devIds);
}

void VanyxCoreCacheStoreAccess::setMeshGroupAddresses(const std::string& meshId, std::vector<int64_t> addresses) {
  std::unique_lock lock(core_.mutex_);
  core_.meshGroupAddData_[meshId] = std::move(addresses);
}

std::map<std::string, std::shared_ptr<VanyxSmartBleMeshModel>> VanyxCoreCacheStoreAccess::meshData() const {
  std::shared_lock lock(core_.mutex_);
  return core_.meshData_;
}

std::unordered_map<std::string, Value> VanyxCoreCacheStoreAccess::groupProductData() const {
  std::shared_lock lock(core_.mutex_);
  return core_.groupProductData_;
}

}  // namespace vanyx
