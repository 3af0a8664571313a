// VanyxCoreCacheService: the process-wide in-memory store of the signed-in user's device models, groups,
// group products, mesh records, firmware records and roaming bookkeeping. Models handed out are the
// stored objects themselves (shared), never copies.
//
// Threading: every store is guarded by one std::shared_mutex, so reads are safe from any thread (also from
// the cache queue itself) without hopping onto a queue. Writes are queued on the cache queue that the home
// cache hands over with setCacheHandlerQueue(); completions and delegate calls run on that queue. Until a
// queue is handed over, writes and their completions run on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/value.h"
#include "device_model/cache/device_advanced_ability.h"
#include "device_model/cache/group_model.h"
#include "device_model/cache/key_index.h"
#include "device_model/cache/mac_index.h"
#include "device_model/cache/sub_device_index.h"
#include "device_model/dp/vanyx_model.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"

namespace vanyx {

class VanyxGatewayNodeId;
class VanyxNetworkReachabilityMonitor;

inline constexpr std::string_view kNotificationCheckBLEDevice = "kNotificationCheckBLEDevice";

using VanyxDeviceModelPtr = std::shared_ptr<VanyxSmartDeviceModel>;
using VanyxGroupModelPtr = std::shared_ptr<VanyxSmartGroupModel>;
using VanyxVanyxModelPtr = std::shared_ptr<VanyxSmartVanyxModel>;
using VanyxAdvancedAbilityPtr = std::shared_ptr<VanyxSmartDeviceAdvancedAbility>;

// Receives what the cache stored or removed, on the cache queue. Every selector is optional.
class VanyxCoreCacheServiceDelegate {
 public:
  virtual ~VanyxCoreCacheServiceDelegate() = default;
  virtual void deviceDidAdd(const VanyxDeviceModelPtr& /*model*/) {}
  virtual void deviceListDidAdd(const std::vector<VanyxDeviceModelPtr>& /*models*/) {}
  virtual void deviceDidRemove(const std::string& /*devId*/) {}
  virtual void groupDidAdd(const VanyxGroupModelPtr& /*group*/) {}
  virtual void groupDidRemove(int64_t /*groupId*/) {}
};

// What the cache asks of later subsystems. Each is installed at start-up; an empty hook does nothing, as a
// message to a missing service would.
struct VanyxCoreCacheHooks {
  // The device message service: subscribe / unsubscribe a device's topics. Called on the main queue.
  std::function<void(const VanyxDeviceModelPtr&)> subscribeForDeviceModel;
  std::function<void(const VanyxDeviceModelPtr&)> unsubscribeForDeviceModel;
  // The MQTT channel: subscribe a topic with its device information / unsubscribe it, without results.
  std::function<void(const std::string& topic, const Value& devInfo)> subscribeToTopic;
  std::function<void(const std::string& topic)> unsubscribeToTopic;
  // The online correction of a model whose connection times changed.
  std::function<void(const VanyxDeviceModelPtr&)> tryCorrectCloudOnline;
  // Clear hooks run by reset(): the shared-device store and the UI panel cache.
  std::function<void()> shareSet;
  std::function<void()> clearUIPanelCache;
};

class VanyxCoreCacheService {
 public:
  static VanyxCoreCacheService& sharedInstance();
  // Creates the stores and starts an internet reachability monitor, which posts the platform's reachability
  // change notification while the cache lives (the cache itself never reads it). Tests build their own
  // instances.
  VanyxCoreCacheService();
  ~VanyxCoreCacheService();
  VanyxCoreCacheService(const VanyxCoreCacheService&) = delete;
  VanyxCoreCacheService& operator=(const VanyxCoreCacheService&) = delete;

  VanyxCoreCacheHooks& hooks() { return hooks_; }

  // Stores the queue when it is not null.
  void setCacheHandlerQueue(std::shared_ptr<DispatchQueue> queue);
  std::shared_ptr<DispatchQueue> serialQueue() const;
  void setDelegate(std::weak_ptr<VanyxCoreCacheServiceDelegate> delegate);

  // Reads (any thread).
  VanyxDeviceModelPtr getDeviceInfoWithDevId(const std::string& devId) const;
  std::vector<VanyxDeviceModelPtr> getAllDeviceList() const;
  // The same list and the count of device-store writes it was read at: lists read at the same count hold the
  // same records in the same order (for indexes of the list kept elsewhere).
  std::vector<VanyxDeviceModelPtr> getAllDeviceList(uint64_t* storeChanges) const;
  uint64_t deviceStoreChanges() const;
  // Sorted by activeTime, most recent first.
  std::vector<VanyxDeviceModelPtr> getDeviceListWithHomeId(int64_t homeId) const;
  std::vector<VanyxDeviceModelPtr> getDeviceListWithGroupId(int64_t groupId) const;
  // The first cached device, in getAllDeviceList() order, whose parentId is `gwId` and which the gateway's
  // id `nodeId` names (VanyxGatewayNodeId::names); null when none. Answered from an index of sub-devices, not
  // a scan of every cached device, so a gateway's report costs the same at any cache size.
  VanyxDeviceModelPtr getSubDeviceWithGatewayId(const std::string& gwId, const VanyxGatewayNodeId& nodeId) const;
  // Every cached device whose parentId is `gwId`, in getAllDeviceList() order; from the same index.
  std::vector<VanyxDeviceModelPtr> getSubDeviceListWithGatewayId(const std::string& gwId) const;
  // Of the cached devices whose MAC, lower-cased and without colons, equals `matchingMac` exactly, the one
  // whose id was stored last; null when none. Answered from an index of MACs kept in that form, so a lookup
  // costs the same at any cache size.
  VanyxDeviceModelPtr getDeviceWithMatchingMac(const std::string& matchingMac) const;
  // The beacon side's index of the cached devices by a key it reads off a record (a quick beacon's node
  // id): installing the key function keys every stored record; each later one is keyed when stored and when
  // its meta changes. The lookup gives, of the devices with `key`, the one stored first; null when none or
  // before a key function is installed.
  void setBeaconDeviceKeyFunction(VanyxDeviceKeyFunction keyOf);
  VanyxDeviceModelPtr getDeviceWithBeaconKey(const std::string& key) const;
  VanyxGroupModelPtr getGroupInfoWithGroupId(int64_t groupId) const;
  std::vector<VanyxGroupModelPtr> getAllGroupList() const;
  Value getGroupProductWithProductId(const std::string& productId,
                                     const std::optional<std::string>& productVer = std::nullopt) const;
  std::shared_ptr<VanyxSmartBleMeshModel> getMeshModelWithMeshId(const std::string& meshId) const;
  std::vector<std::shared_ptr<VanyxSmartBleMeshModel>> getAllMeshList() const;
  std::shared_ptr<VanyxSmartDeviceOTAModel> getDeviceOtaInfoWithDevId(const std::string& devId) const;
  // The capability model of a product version ("1.0.0" for an empty version); none for an empty product id.
  VanyxVanyxModelPtr getVanyxModelWithProductId(const std::string& productId, const std::string& productVersion) const;
  // Whether the device's advanced-ability record has this code switched on; false for an empty id.
  bool hasAdvancedAbilityWithDevId(const std::string& devId, const std::string& code) const;
  std::vector<VanyxAdvancedAbilityPtr> getAbilityList() const;
  int64_t getMeshGroupCountFromLocalWithMeshId(const std::string& meshId) const;
  // Allocates and records the smallest free local group address in 0x8001...0x8009; none when all nine are
  // recorded (handing out an address that is not recorded would give every caller the same one).
  std::optional<int64_t> getMeshGroupAddressFromLocalWithMeshId(const std::string& meshId);

  // Writes (queued on the cache queue).
  void addDeviceModel(VanyxDeviceModelPtr model, std::function<void(const VanyxDeviceModelPtr&)> completion = {});
  void addDeviceModelList(std::vector<VanyxDeviceModelPtr> models,
                          std::function<void(const std::vector<VanyxDeviceModelPtr>&)> completion = {});
  void removeDeviceWithDevId(std::string devId, std::function<void(const std::string&)> completion = {});
  // Runs `task` once the writes queued before it have run: on the cache queue right after them, or at once on
  // the caller's thread while no queue is handed over. For a caller that reports a write as done.
  void afterQueuedWrites(std::function<void()> task);
  void addGroupModel(VanyxGroupModelPtr group, std::function<void(const VanyxGroupModelPtr&)> completion = {});
  void removeGroupWithGroupId(int64_t groupId);
  void updateDeviceGroupRelationWithDeviceList(std::vector<std::string> devIds, int64_t groupId,
                                               bool shouldNotify = true);
  void updateGroupProductList(Value products);
  void updateMeshModel(std::shared_ptr<VanyxSmartBleMeshModel> mesh);
  void updateDeviceOtaInfoWithList(
      std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>> records,
      std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>&)> completion = {});
  void updateDeviceOtaModel(std::shared_ptr<VanyxSmartDeviceOTAModel> record,
                            std::function<void(const std::shared_ptr<VanyxSmartDeviceOTAModel>&)> completion = {});
  void updateDeviceOtaMode(std::shared_ptr<VanyxSmartDeviceOTAModel> record) { updateDeviceOtaModel(std::move(record)); }
  // Store a capability model by product id and version / an advanced-ability record by device id, then
  // completion(it). A null argument calls completion(null) at once on the caller's thread.
  void addVanyxModel(VanyxVanyxModelPtr model, std::function<void(const VanyxVanyxModelPtr&)> completion = {});
  // Forgets the capability model of a product version (the cloud answered none for it).
  void removeVanyxModelWithProductId(const std::string& productId, const std::string& productVersion);
  void addAdvancedAbilityModel(VanyxAdvancedAbilityPtr record,
                               std::function<void(const VanyxAdvancedAbilityPtr&)> completion = {});
  void removeMeshGroupWithAddress(int64_t address, std::string meshId);
  void reset();
  // Between sessions of one process: the writes queued by the last session finish, then the cache empties
  // (before this returns). The cache queue stays: it belongs to the home cache, made once per process.
  void resetForTesting();

  // Whether to process a received message of a roaming sub-device ("cid" beginning with "roam_"), on the
  // caller's thread.
  bool validateCachRoamDeviceSN(const Value& message);

  // "%@_%@" of product id and version ("1.0.0" when the version is none).
  static std::string productKey(const std::string& productId, const std::optional<std::string>& productVer);

 private:
  friend class VanyxCoreCacheStoreAccess;  // the home cache fills and prunes the stores on the shared queue
  void runWrite(std::function<void()> task);
  std::shared_ptr<VanyxCoreCacheServiceDelegate> delegate() const;
  void scheduleSubscribe(const VanyxDeviceModelPtr& model);
  // The device store's writes, with mutex_ held exclusively: each keeps the sub-device index current.
  void putDeviceLocked(const VanyxDeviceModelPtr& model);
  VanyxDeviceModelPtr eraseDeviceLocked(const std::string& devId);  // the removed record, null when none
  void clearDevicesLocked();
  // Runs `read` on the sub-device index and the MAC index, current for the store as it is now (changes of a
  // stored record's gateway, node id or MAC applied first), with mutex_ held shared.
  template <typename Read>
  auto readSubDeviceIndex(Read&& read) const;
  template <typename Read>
  auto readMacIndex(Read&& read) const;

  VanyxCoreCacheHooks hooks_;
  mutable std::shared_mutex mutex_;  // guards every store below, the queue and the delegate
  std::shared_ptr<DispatchQueue> queue_;
  std::weak_ptr<VanyxCoreCacheServiceDelegate> delegate_;
  std::unordered_map<std::string, VanyxDeviceModelPtr> deviceData_;
  uint64_t deviceStoreChanges_ = 0;  // writes of deviceData_ so far, for indexes of the list kept elsewhere

  // Changed by the store's writes under mutex_ held exclusively, and by a reader's catch-up under
  // indexMutex_ (taken before mutex_) with mutex_ held shared.
  mutable std::mutex indexMutex_;
  mutable VanyxSubDeviceIndex subDeviceIndex_;
  mutable VanyxDeviceMacIndex macIndex_;
  mutable VanyxDeviceKeyIndex beaconKeyIndex_;
  std::map<std::string, VanyxGroupModelPtr> groupData_;
  std::unordered_map<std::string, Value> groupProductData_;
  std::map<std::string, std::vector<std::string>> groupDeviceRelation_;
  std::map<std::string, std::shared_ptr<VanyxSmartBleMeshModel>> meshData_;
  std::map<std::string, std::vector<int64_t>> meshGroupAddData_;
  std::unordered_map<std::string, std::shared_ptr<VanyxSmartDeviceOTAModel>> deviceOtaInfo_;
  std::unordered_map<std::string, VanyxVanyxModelPtr> vanyxModelInfo_;
  std::unordered_map<std::string, VanyxAdvancedAbilityPtr> advancedAbilityModelInfo_;

  std::mutex roamMutex_;  // the roam bookkeeping survives reset()
  std::unordered_map<std::string, int64_t> roamSnCacheDict_;
  std::unordered_map<std::string, double> roamActiveTimeDict_;

  // Kept by reset(); stopped with the cache.
  std::unique_ptr<VanyxNetworkReachabilityMonitor> reachablity_;
};

}  // namespace vanyx
