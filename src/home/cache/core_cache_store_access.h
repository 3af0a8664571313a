// Direct access to the core cache's stores for the home side, which fills and prunes them on the shared
// queue without the core cache's own callbacks (no delegate call, no subscription). Each operation takes the
// core cache's lock for its own duration only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/core_cache_service.h"

namespace vanyx {

class VanyxCoreCacheStoreAccess {
 public:
  explicit VanyxCoreCacheStoreAccess(VanyxCoreCacheService& core) : core_(core) {}

  // Devices.
  void putDevice(const VanyxDeviceModelPtr& model);
  void removeDevices(const std::vector<std::string>& devIds);
  std::unordered_map<std::string, VanyxDeviceModelPtr> deviceData() const;

  // Groups.
  void putGroup(const VanyxGroupModelPtr& group);
  void removeGroups(const std::vector<std::string>& groupIds);
  std::map<std::string, VanyxGroupModelPtr> groupData() const;

  // Group member lists and mesh group addresses.
  void clearGroupDeviceRelation();
  void setGroupDeviceRelation(const std::string& groupKey, std::vector<std::string> devIds);
  void setMeshGroupAddresses(const std::string& meshId, std::vector<int64_t> addresses);

  // Meshes and group products.
  std::map<std::string, std::shared_ptr<VanyxSmartBleMeshModel>> meshData() const;
  std::unordered_map<std::string, Value> groupProductData() const;

 private:
  VanyxCoreCacheService& core_;
};

}  // namespace vanyx
