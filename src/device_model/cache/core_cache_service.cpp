/*
 * Keeps devices, groups, meshes and related records in maps behind one shared mutex: lookups take
 * it shared, and writes go through runWrite to the handed-over queue, or run inline while there is
 * none. Write tasks hold the exclusive lock for the map changes and release it before hooks,
 * completions or the delegate run, so those callbacks can read the cache again. Device changes
 * made here pass through three helpers that keep the sub-device, MAC and beacon-key indexes and
 * the change counter in step with the map. Index lookups take indexMutex_ before mutex_ and let
 * the index catch up first. The roaming check keeps its own maps under a separate mutex.
 */
#include "device_model/cache/core_cache_service.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/safe_id.h"
#include "foundation/value_convert.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {
constexpr int64_t kMeshGroupAddressFirst = 0x8001;
constexpr int64_t kMeshGroupAddressCount = 9;  // 0x8001 ... 0x8009

// Group maps are keyed by the id's decimal text, so 42 becomes "42". addGroupModel files a group
// under its own groupId() text, so numeric lookups find it only when that text has this same form.
std::string groupKey(int64_t groupId) { return fmt::format("{}", groupId); }

}  // namespace

VanyxCoreCacheService::VanyxCoreCacheService()
    : reachablity_(VanyxNetworkReachabilityMonitor::reachabilityForInternetConnection()) {
  reachablity_->startNotifier();
}

VanyxCoreCacheService::~VanyxCoreCacheService() = default;  // the monitor stops with its destruction

VanyxCoreCacheService& VanyxCoreCacheService::sharedInstance() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together.
  static NeverDestroyed<VanyxCoreCacheService> instance;
  return *instance;
}

std::string VanyxCoreCacheService::productKey(const std::string& productId,
                                              const std::optional<std::string>& productVer) {
  // Product "p1" without a version gives "p1_1.0.0". An empty version that is present is not
  // replaced and would give "p1_", so callers that take a plain version string substitute the
  // default before calling.
  return productId + "_" + productVer.value_or("1.0.0");
}

void VanyxCoreCacheService::setCacheHandlerQueue(std::shared_ptr<DispatchQueue> queue) {
  // A null queue is ignored, so a queue once installed can be replaced but not withdrawn, and
  // writes do not fall back to running inline.
  if (!queue) return;
  std::unique_lock lock(mutex_);
  queue_ = std::move(queue);
}

std::shared_ptr<DispatchQueue> VanyxCoreCacheService::serialQueue() const {
  std::shared_lock lock(mutex_);
  // Returns a shared copy, so the queue stays alive for the caller even if another one is
  // installed right after the lock is released.
  return queue_;
}

void VanyxCoreCacheService::setDelegate(std::weak_ptr<VanyxCoreCacheServiceDelegate> delegate) {
  std::unique_lock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VanyxCoreCacheServiceDelegate> VanyxCoreCacheService::delegate() const {
  std::shared_lock lock(mutex_);
  // The caller gets a strong reference that keeps the delegate alive during the call, or null once
  // the delegate is gone, in which case the callback is skipped.
  return delegate_.lock();
}

void VanyxCoreCacheService::runWrite(std::function<void()> task) {
  // Must be called without mutex_ held: serialQueue() locks it, and an inline task locks it again,
  // while std::shared_mutex is not recursive. Tasks capture this without owning it, so an instance
  // has to outlive its queued writes.
  auto queue = serialQueue();
  if (queue) {
    queue->async(std::move(task));
  } else {
    // No cache queue handed over yet: the write runs on the caller's thread.
    task();
  }
}

void VanyxCoreCacheService::afterQueuedWrites(std::function<void()> task) {
  // Sharing runWrite's path is what puts the task behind earlier writes. An empty function is
  // dropped here, because calling one would throw std::bad_function_call.
  if (task) runWrite(std::move(task));
}

// ---- reads ----

VanyxDeviceModelPtr VanyxCoreCacheService::getDeviceInfoWithDevId(const std::string& devId) const {
  std::shared_lock lock(mutex_);
  auto it = deviceData_.find(devId);
  // The returned shared pointer keeps the model alive after the lock is released, even if the
  // entry is erased meanwhile.
  return it == deviceData_.end() ? nullptr : it->second;
}

std::vector<VanyxDeviceModelPtr> VanyxCoreCacheService::getAllDeviceList() const { return getAllDeviceList(nullptr); }

std::vector<VanyxDeviceModelPtr> VanyxCoreCacheService::getAllDeviceList(uint64_t* storeChanges) const {
  std::shared_lock lock(mutex_);
  std::vector<VanyxDeviceModelPtr> list;
  list.reserve(deviceData_.size());
  for (const auto& [id, model] : deviceData_) list.push_back(model);
  // Read under the same lock as the list; otherwise a write in between could pair an old list with
  // a newer count.
  if (storeChanges) *storeChanges = deviceStoreChanges_;
  return list;
}

uint64_t VanyxCoreCacheService::deviceStoreChanges() const {
  std::shared_lock lock(mutex_);
  return deviceStoreChanges_;
}

std::vector<VanyxDeviceModelPtr> VanyxCoreCacheService::getDeviceListWithHomeId(int64_t homeId) const {
  // Each activeTime is read once and kept beside its model, so the sort compares fixed numbers. A
  // key that changed during the sort would break the ordering std::sort relies on.
  std::vector<std::pair<double, VanyxDeviceModelPtr>> found;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [id, model] : deviceData_) {
      if (model->homeId() == homeId) found.emplace_back(model->activeTime(), model);
    }
  }
  // std::sort is not stable, so devices with equal activeTime come out in no fixed order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<VanyxDeviceModelPtr> list;
  list.reserve(found.size());
  for (auto& entry : found) list.push_back(std::move(entry.second));
  return list;
}

std::vector<VanyxDeviceModelPtr> VanyxCoreCacheService::getDeviceListWithGroupId(int64_t groupId) const {
  std::shared_lock lock(mutex_);
  std::vector<VanyxDeviceModelPtr> list;
  auto relation = groupDeviceRelation_.find(groupKey(groupId));
  if (relation == groupDeviceRelation_.end()) return list;
  for (const auto& devId : relation->second) {
    auto it = deviceData_.find(devId);
    // Ids in the relation without a stored device are skipped, so the result can be shorter than
    // the relation; it keeps the relation's order.
    if (it != deviceData_.end()) list.push_back(it->second);
  }
  return list;
}

VanyxGroupModelPtr VanyxCoreCacheService::getGroupInfoWithGroupId(int64_t groupId) const {
  std::shared_lock lock(mutex_);
  auto it = groupData_.find(groupKey(groupId));
  return it == groupData_.end() ? nullptr : it->second;
}

std::vector<VanyxGroupModelPtr> VanyxCoreCacheService::getAllGroupList() const {
  std::shared_lock lock(mutex_);
  std::vector<VanyxGroupModelPtr> list;
  for (const auto& [id, group] : groupData_) list.push_back(group);
  return list;
}

Value VanyxCoreCacheService::getGroupProductWithProductId(const std::string& productId,
                                                          const std::optional<std::string>& productVer) const {
  std::shared_lock lock(mutex_);
  auto it = groupProductData_.find(productKey(productId, productVer));
  return it == groupProductData_.end() ? Value() : it->second;
}

std::shared_ptr<VanyxSmartBleMeshModel> VanyxCoreCacheService::getMeshModelWithMeshId(const std::string& meshId) const {
  std::shared_lock lock(mutex_);
  auto it = meshData_.find(meshId);
  return it == meshData_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<VanyxSmartBleMeshModel>> VanyxCoreCacheService::getAllMeshList() const {
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<VanyxSmartBleMeshModel>> list;
  for (const auto& [id, mesh] : meshData_) list.push_back(mesh);
  return list;
}

std::shared_ptr<VanyxSmartDeviceOTAModel> VanyxCoreCacheService::getDeviceOtaInfoWithDevId(
    const std::string& devId) const {
  std::shared_lock lock(mutex_);
  auto it = deviceOtaInfo_.find(devId);
  return it == deviceOtaInfo_.end() ? nullptr : it->second;
}

VanyxVanyxModelPtr VanyxCoreCacheService::getVanyxModelWithProductId(const std::string& productId,
                                                                     const std::string& productVersion) const {
  if (productId.empty()) return nullptr;
  std::shared_lock lock(mutex_);
  // The empty version is replaced here because productKey defaults only an absent one.
  // addVanyxModel and removeVanyxModelWithProductId do the same, so all three agree on the key.
  auto it = vanyxModelInfo_.find(productKey(productId, productVersion.empty() ? "1.0.0" : productVersion));
  return it == vanyxModelInfo_.end() ? nullptr : it->second;
}

bool VanyxCoreCacheService::hasAdvancedAbilityWithDevId(const std::string& devId, const std::string& code) const {
  if (devId.empty()) return false;
  std::shared_lock lock(mutex_);
  auto it = advancedAbilityModelInfo_.find(devId);
  // There is one record per device, so only the code of the record stored last can match; other
  // codes answer false.
  return it != advancedAbilityModelInfo_.end() && it->second->code() == code && it->second->value();
}

std::vector<VanyxAdvancedAbilityPtr> VanyxCoreCacheService::getAbilityList() const {
  std::shared_lock lock(mutex_);
  std::vector<VanyxAdvancedAbilityPtr> list;
  for (const auto& [id, record] : advancedAbilityModelInfo_) list.push_back(record);
  return list;
}

int64_t VanyxCoreCacheService::getMeshGroupCountFromLocalWithMeshId(const std::string& meshId) const {
  std::shared_lock lock(mutex_);
  // Uses find rather than operator[], which would insert an entry for an unknown mesh while the
  // lock is only shared.
  auto it = meshGroupAddData_.find(meshId);
  return it == meshGroupAddData_.end() ? 0 : static_cast<int64_t>(it->second.size());
}

std::optional<int64_t> VanyxCoreCacheService::getMeshGroupAddressFromLocalWithMeshId(const std::string& meshId) {
  // Takes the exclusive lock although it reads like a getter: finding a free address and recording
  // it must be one step, or two callers could get the same one. It runs on the caller's thread,
  // since the address is the return value.
  std::unique_lock lock(mutex_);
  auto& addresses = meshGroupAddData_[meshId];
  // The upper bound is exclusive: 0x8001 + 9 = 0x800A, so 0x8009 is the last address tried. With
  // 0x8001 and 0x8003 recorded, the loop records and returns 0x8002.
  for (int64_t address = kMeshGroupAddressFirst; address < kMeshGroupAddressFirst + kMeshGroupAddressCount;
       ++address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
      return address;
    }
  }
  VANYX_LOGW(kVanyxSmartKitLogModule, "no free local group address in mesh {}", meshId);
  return std::nullopt;
}

// The index mutex keeps readers from catching up at the same time, since the shared lock alone
// lets several in. The callback must not call methods that lock mutex_ again. Its result is
// returned by value, so nothing refers into the index once the locks are released. The deduced
// return type requires this definition to stand before its callers.
template <typename Read>
auto VanyxCoreCacheService::readSubDeviceIndex(Read&& read) const {
  std::lock_guard indexLock(indexMutex_);
  std::shared_lock lock(mutex_);
  subDeviceIndex_.catchUp();
  return read(subDeviceIndex_);
}

template <typename Read>
auto VanyxCoreCacheService::readMacIndex(Read&& read) const {
  std::lock_guard indexLock(indexMutex_);
  std::shared_lock lock(mutex_);
  macIndex_.catchUp();
  return read(macIndex_);
}

void VanyxCoreCacheService::putDeviceLocked(const VanyxDeviceModelPtr& model) {
  auto& slot = deviceData_[model->devId()];
  // The previous record is null for a new id, and equals the new one when a stored object is added
  // again. The indexes are told of both records, so they can drop the old entry and file the new
  // one; the counter rises in either case.
  VanyxDeviceModelPtr previous = std::exchange(slot, model);
  subDeviceIndex_.stored(previous, model);
  macIndex_.stored(previous, model);
  beaconKeyIndex_.stored(previous, model);
  ++deviceStoreChanges_;
}

VanyxDeviceModelPtr VanyxCoreCacheService::eraseDeviceLocked(const std::string& devId) {
  auto it = deviceData_.find(devId);
  if (it == deviceData_.end()) return nullptr;
  // The record is moved out before the erase invalidates the iterator, because the indexes and the
  // caller still need it. An unknown id returns earlier and leaves the counter as it was.
  VanyxDeviceModelPtr removed = std::move(it->second);
  deviceData_.erase(it);
  subDeviceIndex_.removed(removed);
  macIndex_.removed(removed);
  beaconKeyIndex_.removed(removed);
  ++deviceStoreChanges_;
  return removed;
}

void VanyxCoreCacheService::clearDevicesLocked() {
  // The indexes are handed the map while it still holds its records, so they must be cleared
  // before the map is.
  subDeviceIndex_.cleared(deviceData_);
  macIndex_.cleared(deviceData_);
  beaconKeyIndex_.cleared(deviceData_);
  deviceData_.clear();
  ++deviceStoreChanges_;
}

VanyxDeviceModelPtr VanyxCoreCacheService::getSubDeviceWithGatewayId(const std::string& gwId,
                                                                     const VanyxGatewayNodeId& nodeId) const {
  if (nodeId.empty()) return nullptr;
  if (gwId.empty()) {
    // Devices without a gateway are not indexed; a scan answers the (unused in practice) empty gateway.
    for (const auto& device : getAllDeviceList()) {
      if (device->parentId().empty() && nodeId.names(*device)) return device;
    }
    return nullptr;
  }
  return readSubDeviceIndex([&](const VanyxSubDeviceIndex& index) -> VanyxDeviceModelPtr {
    // Filed under the id as gateways write it; a vendor mesh node named in another spelling of its hex
    // ("0A", "a") is filed under its own.
    if (auto exact = index.find(gwId, nodeId.text())) return exact;
    const auto vendorForm = nodeId.vendorMeshForm();
    // When the vendor form is the id itself, a second lookup would only repeat the miss above.
    if (!vendorForm || *vendorForm == nodeId) return nullptr;
    auto device = index.find(gwId, vendorForm->text());
    // A device found under the vendor form is returned only if names() confirms it, so sharing
    // that text alone is not enough.
    return device && nodeId.names(*device) ? device : nullptr;
  });
}

std::vector<VanyxDeviceModelPtr> VanyxCoreCacheService::getSubDeviceListWithGatewayId(const std::string& gwId) const {
  if (gwId.empty()) {
    std::vector<VanyxDeviceModelPtr> list;
    for (const auto& device : getAllDeviceList()) {
      if (device->parentId().empty()) list.push_back(device);
    }
    return list;
  }
  return readSubDeviceIndex([&](const VanyxSubDeviceIndex& index) { return index.subDevicesOf(gwId); });
}

VanyxDeviceModelPtr VanyxCoreCacheService::getDeviceWithMatchingMac(const std::string& matchingMac) const {
  if (matchingMac.empty()) return nullptr;
  return readMacIndex([&](const VanyxDeviceMacIndex& index) { return index.find(matchingMac); });
}

void VanyxCoreCacheService::setBeaconDeviceKeyFunction(VanyxDeviceKeyFunction keyOf) {
  // Same order as the lookups, indexMutex_ before mutex_; the reverse order could deadlock against
  // one of them.
  std::lock_guard indexLock(indexMutex_);
  std::unique_lock lock(mutex_);
  beaconKeyIndex_.catchUp();
  beaconKeyIndex_.setKeyFunction(std::move(keyOf));
}

VanyxDeviceModelPtr VanyxCoreCacheService::getDeviceWithBeaconKey(const std::string& key) const {
  if (key.empty()) return nullptr;
  std::lock_guard indexLock(indexMutex_);
  std::shared_lock lock(mutex_);
  // Catching up before the lookup applies changes made to stored records since they were filed, so
  // the key is matched against current data.
  beaconKeyIndex_.catchUp();
  return beaconKeyIndex_.find(key);
}

// ---- writes ----

void VanyxCoreCacheService::scheduleSubscribe(const VanyxDeviceModelPtr& model) {
  // The hook is tested twice: here to avoid posting a task for nothing, and again on the main
  // thread, where it may have been emptied by then and calling it would throw. The captured
  // pointer keeps the model alive until that task runs.
  if (!hooks_.subscribeForDeviceModel) return;
  vanyxsdk_dispatch_async_on_main_thread([this, model] {
    if (hooks_.subscribeForDeviceModel) hooks_.subscribeForDeviceModel(model);
  });
}

void VanyxCoreCacheService::addDeviceModel(VanyxDeviceModelPtr model,
                                           std::function<void(const VanyxDeviceModelPtr&)> completion) {
  // A null model or one without an id is dropped before queueing, and neither the completion nor
  // the delegate hears of it.
  if (!model || model->devId().empty()) return;
  runWrite([this, model = std::move(model), completion = std::move(completion)] {
    {
      // The lock's scope ends before the callbacks. delegate() locks mutex_ itself, so holding it
      // any longer would block this thread on its own lock.
      std::unique_lock lock(mutex_);
      putDeviceLocked(model);
    }
    scheduleSubscribe(model);
    // The completion takes the place of the delegate call: a caller that passes one gets the
    // result, and the delegate is not told.
    if (completion) {
      completion(model);
    } else if (auto d = delegate()) {
      d->deviceDidAdd(model);
    }
  });
}

void VanyxCoreCacheService::addDeviceModelList(std::vector<VanyxDeviceModelPtr> models,
                                               std::function<void(const std::vector<VanyxDeviceModelPtr>&)> completion) {
  runWrite([this, models = std::move(models), completion = std::move(completion)] {
    for (const auto& model : models) {
      // Skipped entries are not stored, yet the callbacks below receive the list just as it was
      // passed in, including those entries.
      if (!model || model->devId().empty()) continue;
      {
        // Locked anew for each model, so readers can get in between; they may see part of the list
        // stored before the callback reports it.
        std::unique_lock lock(mutex_);
        putDeviceLocked(model);
      }
      scheduleSubscribe(model);
    }
    if (completion) {
      completion(models);
    } else if (auto d = delegate()) {
      d->deviceListDidAdd(models);
    }
  });
}

void VanyxCoreCacheService::removeDeviceWithDevId(std::string devId, std::function<void(const std::string&)> completion) {
  runWrite([this, devId = std::move(devId), completion = std::move(completion)] {
    VanyxDeviceModelPtr removed;
    {
      std::unique_lock lock(mutex_);
      auto it = deviceData_.find(devId);
      // An unknown id ends the task here, so neither the completion nor the delegate is called for
      // it.
      if (it == deviceData_.end()) return;
      // The id leaves the group lists under the same lock as the record, so a device added later
      // with this id does not reappear in its former groups.
      for (auto& [group, ids] : groupDeviceRelation_) std::erase(ids, devId);
      removed = eraseDeviceLocked(devId);
    }
    // The capture keeps the erased record alive until the main thread has unsubscribed it. This
    // runs independently of the completion below, so neither may count on the other having
    // finished.
    vanyxsdk_dispatch_async_on_main_thread([this, removed] {
      if (hooks_.unsubscribeForDeviceModel) hooks_.unsubscribeForDeviceModel(removed);
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationCheckBLEDevice);
    });
    if (completion) {
      completion(devId);
    } else if (auto d = delegate()) {
      d->deviceDidRemove(devId);
    }
  });
}

void VanyxCoreCacheService::addGroupModel(VanyxGroupModelPtr group, std::function<void(const VanyxGroupModelPtr&)> completion) {
  if (!group || group->groupId().empty()) return;
  runWrite([this, group = std::move(group), completion = std::move(completion)] {
    const std::string key = group->groupId();
    VanyxGroupModelPtr stored;
    {
      std::unique_lock lock(mutex_);
      auto it = groupData_.find(key);
      if (it != groupData_.end()) {
        stored = it->second;
      } else {
        groupData_[key] = group;
      }
    }
    // For a known group the passed object is discarded after the merge: the completion gets the
    // stored one, and there is no new subscription and no delegate call.
    if (stored) {
      // Merge into the stored object, so holders of it see the new values.
      stored->setName(group->name());
      stored->setIconUrl(group->iconUrl());
      stored->setDps(group->dps());
      // Name, icon and dps are replaced unconditionally, while the ids are taken over only when
      // set. A partial update with homeId 0, for example, leaves a stored homeId of 7 in place.
      if (!group->localId().empty()) stored->setLocalId(group->localId());
      if (!group->meshId().empty()) stored->setMeshId(group->meshId());
      if (group->roomId() > 0) stored->setRoomId(group->roomId());
      if (group->homeId() > 0) stored->setHomeId(group->homeId());
      if (completion) completion(stored);
      return;
    }
    // The id becomes part of the topic, as in "m/dg/42". One that fails the check is still stored
    // and reported, only not subscribed.
    if (!vanyxsdk_isSafeId(key)) {
      VANYX_LOGW(kVanyxSmartKitLogModule, "group id not usable in a topic, not subscribed: {}", key);
    } else if (hooks_.subscribeToTopic) {
      hooks_.subscribeToTopic("m/dg/" + key,
                              Value{{"gwId", key}, {"localKey", group->localKey()}, {"pv", group->pv()}});
    }
    if (completion) {
      completion(group);
    } else if (auto d = delegate()) {
      d->groupDidAdd(group);
    }
  });
}

void VanyxCoreCacheService::removeGroupWithGroupId(int64_t groupId) {
  runWrite([this, groupId] {
    const std::string key = groupKey(groupId);
    {
      std::unique_lock lock(mutex_);
      auto it = groupData_.find(key);
      if (it == groupData_.end()) return;
      const auto& group = it->second;
      // For a group whose type() is 1, its address is given back to the mesh's list, so
      // getMeshGroupAddressFromLocalWithMeshId can hand it out again. The text localId is
      // converted because the list holds integers.
      if (group->type() == 1) {
        auto addresses = meshGroupAddData_.find(group->meshId());
        if (addresses != meshGroupAddData_.end()) {
          std::erase(addresses->second, vanyxsdk_toInt(Value(group->localId())));
        }
      }
    }
    // Told before the erase and without the lock, so the delegate can still look up the group and
    // its devices during the call.
    if (auto d = delegate()) d->groupDidRemove(groupId);
    {
      std::unique_lock lock(mutex_);
      groupDeviceRelation_.erase(key);
      groupData_.erase(key);
    }
    // Applies the same id check as addGroupModel, so a topic that was refused there is not
    // unsubscribed here.
    if (hooks_.unsubscribeToTopic && vanyxsdk_isSafeId(key)) hooks_.unsubscribeToTopic("m/dg/" + key);
  });
}

void VanyxCoreCacheService::updateDeviceGroupRelationWithDeviceList(std::vector<std::string> devIds, int64_t groupId,
                                                                    bool shouldNotify) {
  auto group = getGroupInfoWithGroupId(groupId);
  runWrite([this, group, devIds = std::move(devIds), groupId, shouldNotify] {
    if (group) group->setDeviceNum(static_cast<int64_t>(devIds.size()));
    {
      std::unique_lock lock(mutex_);
      // Replaces the whole list rather than adding to it, so empty devIds leave the group without
      // devices. The relation is stored even when the group itself is not known.
      groupDeviceRelation_[groupKey(groupId)] = devIds;
    }
    if (shouldNotify) VanyxDeviceUtils::groupUpdate(groupKey(groupId));
  });
}

void VanyxCoreCacheService::updateGroupProductList(Value products) {
  if (!products.is_array()) return;
  runWrite([this, products = std::move(products)] {
    std::unique_lock lock(mutex_);
    for (const auto& product : products) {
      if (!product.is_object()) continue;
      // Stays empty when the product has no productVer, so a product with id "p1" is filed under
      // "p1_1.0.0". Products absent from the list keep their entries.
      std::optional<std::string> version;
      if (product.contains("productVer")) version = vanyxsdk_toString(product["productVer"]);
      groupProductData_[productKey(vanyxsdk_toString(product.value("id", Value())), version)] = product;
    }
  });
}

void VanyxCoreCacheService::updateMeshModel(std::shared_ptr<VanyxSmartBleMeshModel> mesh) {
  if (!mesh) return;
  runWrite([this, mesh = std::move(mesh)] {
    std::unique_lock lock(mutex_);
    // Replaces the stored object instead of merging as addGroupModel does, so holders of the
    // earlier mesh model do not see the new values.
    meshData_[mesh->meshId()] = mesh;
  });
}

void VanyxCoreCacheService::updateDeviceOtaInfoWithList(
    std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>> records,
    std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>&)> completion) {
  runWrite([this, records = std::move(records), completion = std::move(completion)] {
    for (const auto& record : records) {
      if (!record) continue;
      // A cloud time of 0 counts but a local time of 0 does not: cloud -1 with local 0 leaves the
      // device untouched, while cloud 0 with local 0 copies both times.
      if (record->cloudConnectLastUpdateTime() >= 0 || record->localConnectLastUpdateTime() > 0) {
        if (auto model = getDeviceInfoWithDevId(record->devId())) {
          // Both times are set before the hook runs, so the online correction works from the new
          // values.
          model->setLocalConnectLastUpdateTime(record->localConnectLastUpdateTime());
          model->setCloudConnectLastUpdateTime(record->cloudConnectLastUpdateTime());
          if (hooks_.tryCorrectCloudOnline) hooks_.tryCorrectCloudOnline(model);
        }
      }
      // Locked only now because getDeviceInfoWithDevId above takes mutex_ itself. The record is
      // stored even when no such device is cached.
      std::unique_lock lock(mutex_);
      deviceOtaInfo_[record->devId()] = record;
    }
    if (completion) completion(records);
  });
}

void VanyxCoreCacheService::updateDeviceOtaModel(
    std::shared_ptr<VanyxSmartDeviceOTAModel> record,
    std::function<void(const std::shared_ptr<VanyxSmartDeviceOTAModel>&)> completion) {
  if (!record) return;
  runWrite([this, record = std::move(record), completion = std::move(completion)] {
    {
      std::unique_lock lock(mutex_);
      // Only the record is stored; unlike the list variant, this does not copy connection times to
      // the device model.
      deviceOtaInfo_[record->devId()] = record;
    }
    if (completion) completion(record);
  });
}

void VanyxCoreCacheService::addVanyxModel(VanyxVanyxModelPtr model,
                                          std::function<void(const VanyxVanyxModelPtr&)> completion) {
  if (!model) {
    if (completion) completion(nullptr);
    return;
  }
  runWrite([this, model = std::move(model), completion = std::move(completion)] {
    {
      std::unique_lock lock(mutex_);
      const std::string version = model->productVersion().empty() ? "1.0.0" : model->productVersion();
      vanyxModelInfo_[productKey(model->productId(), version)] = model;
    }
    if (completion) completion(model);
  });
}

void VanyxCoreCacheService::removeVanyxModelWithProductId(const std::string& productId,
                                                          const std::string& productVersion) {
  // The key is built before queueing and captured by value, since the reference parameters may be
  // gone when the task runs.
  runWrite([this, key = productKey(productId, productVersion.empty() ? "1.0.0" : productVersion)] {
    std::unique_lock lock(mutex_);
    vanyxModelInfo_.erase(key);
  });
}

void VanyxCoreCacheService::addAdvancedAbilityModel(VanyxAdvancedAbilityPtr record,
                                                    std::function<void(const VanyxAdvancedAbilityPtr&)> completion) {
  if (!record) {
    if (completion) completion(nullptr);
    return;
  }
  runWrite([this, record = std::move(record), completion = std::move(completion)] {
    {
      std::unique_lock lock(mutex_);
      advancedAbilityModelInfo_[record->devId()] = record;
    }
    if (completion) completion(record);
  });
}

void VanyxCoreCacheService::removeMeshGroupWithAddress(int64_t address, std::string meshId) {
  runWrite([this, address, meshId = std::move(meshId)] {
    std::unique_lock lock(mutex_);
    // An unknown mesh gets an empty list here, which counts as 0 just like a missing entry.
    std::erase(meshGroupAddData_[meshId], address);
  });
}

void VanyxCoreCacheService::reset() {
  runWrite([this] {
    {
      // One lock spans all the clears, so a reader sees the stores either full or empty, not half
      // cleared. Dropped devices and groups are neither unsubscribed nor reported to the delegate.
      std::unique_lock lock(mutex_);
      groupData_.clear();
      // Goes through the helper so the three indexes are emptied too; clearing deviceData_ alone
      // would leave them pointing at dropped records.
      clearDevicesLocked();
      groupProductData_.clear();
      groupDeviceRelation_.clear();
      meshData_.clear();
      meshGroupAddData_.clear();
      deviceOtaInfo_.clear();
      vanyxModelInfo_.clear();
      advancedAbilityModelInfo_.clear();
    }
    if (hooks_.shareSet) hooks_.shareSet();
    if (hooks_.clearUIPanelCache) hooks_.clearUIPanelCache();
  });
}

void VanyxCoreCacheService::resetForTesting() {
  reset();
  // The empty task waits behind the reset queued above. Without a queue there is nothing to wait
  // for, because the reset has already run inline.
  if (auto queue = serialQueue()) queue->sync([] {});
}

bool VanyxCoreCacheService::validateCachRoamDeviceSN(const Value& message) {
  if (!message.is_object()) return false;
  const std::string cid = vanyxsdk_toString(message.value("cid", Value()));
  // With start position 0, rfind can match only at the beginning, which makes this a prefix test.
  // The 5 below is the length of "roam_", so "roam_ab12" gives the uuid "ab12".
  if (cid.rfind("roam_", 0) != 0) return false;
  const std::string uuid = cid.substr(5);
  VanyxDeviceModelPtr device;
  for (const auto& model : getAllDeviceList()) {
    if (model->uuid() == uuid) {
      device = model;
      break;
    }
  }
  // Without a cached device there is no activeTime to compare, so the message is let through and
  // nothing is recorded.
  if (!device) return true;
  const int64_t seq = vanyxsdk_toInt(message.value("seq", Value()));
  const double current = device->activeTime();
  // Held across comparison and update, so two threads with the same message cannot both accept it.
  // The device scan is over by now, so mutex_ is not held at the same time.
  std::lock_guard lock(roamMutex_);
  auto cachedTime = roamActiveTimeDict_.find(uuid);
  const double cached = cachedTime == roamActiveTimeDict_.end() ? 0 : cachedTime->second;
  if (cached > current) return false;
  // A later activeTime starts a new sequence, whatever the number. After time 100 with seq 7, a
  // message at 100 with seq 7 is refused and seq 8 passes; at time 200 seq 1 passes; a device back
  // at time 50 is refused above.
  if (current > cached) {
    roamActiveTimeDict_[uuid] = current;
    roamSnCacheDict_[uuid] = seq;
    return true;
  }
  auto cachedSeq = roamSnCacheDict_.find(uuid);
  // Reached only when activeTime is 0 and equals the default for an unknown uuid, since a recorded
  // time has a sequence number stored with it. The first number becomes the baseline.
  if (cachedSeq == roamSnCacheDict_.end()) {
    roamSnCacheDict_[uuid] = seq;
    return true;
  }
  if (seq > cachedSeq->second) {
    cachedSeq->second = seq;
    return true;
  }
  return false;
}

}  // namespace vanyx
