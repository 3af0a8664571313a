// VanyxHomeCacheService: the process-wide in-memory store of the signed-in user's homes and rooms and of the
// id lists that tie homes, rooms, devices and groups together. The device, group and mesh records themselves
// live in the core cache, whose delegate this service is; both caches serialise on the one queue this
// service creates ("com.vanyx.kVPHomeDeviceServiceQueueName") and hands to the core cache.
//
// Threads: every map here is touched only on serialQueue(). Reads run synchronously on it (inline when the
// caller is on it already), writes are queued on it, so a read issued after a write from the same thread
// sees the write. Record fields shared with the caches (home, room and order fields of device and group
// records) are written only on the queue as well. Notices go out on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "home/cache/home_model.h"
#include "home/cache/ordered_ids.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class VanyxHomeService;

inline constexpr const char* kVPHomeDeviceServiceQueueName = "com.vanyx.kVPHomeDeviceServiceQueueName";

inline constexpr std::string_view kNotificationHomeAdded = "kNotificationHomeAdded";
inline constexpr std::string_view kNotificationHomeRemoved = "kNotificationHomeRemoved";
inline constexpr std::string_view kNotificationSharedListUpdate = "kNotificationSharedListUpdate";
inline constexpr std::string_view kVanyxNotificationDeviceExtPropDidUpdate = "kVanyxNotificationDeviceExtPropDidUpdate";
inline constexpr std::string_view kVanyxNotificationDeviceExtPropDidUpdateWithNoCache =
    "kVanyxNotificationDeviceExtPropDidUpdateWithNoCache";

// The snapshot file below the documents folder, and the settings the life cycle uses.
inline constexpr std::string_view kHomeSnapshotPath = "home/detailv1";
inline constexpr std::string_view kHomeFolder = "home";
inline constexpr std::string_view kDefaultLastAppVersion = "kDefaultLastAppVersion";
// Seconds after which a snapshot is no longer loaded (7 days; a snapshot exactly that old still is).
inline constexpr double kHomeSnapshotMaxAge = 604800;

using VanyxOtaModelPtr = std::shared_ptr<VanyxSmartDeviceOTAModel>;
using VanyxMeshModelPtr = std::shared_ptr<VanyxSmartBleMeshModel>;
using VanyxIdList = std::vector<std::string>;

// What the service needs of the MQTT channel and the host app. Installed by the home module's registration;
// an empty hook does nothing (a missing channel), an empty appVersion reads as "".
struct VanyxHomeCacheHooks {
  std::function<void(const std::string& topic, const Value& devInfo)> subscribeToTopic;
  std::function<void(const std::string& topic)> unsubscribeToTopic;
  std::function<void(const std::shared_ptr<VanyxSmartMQTTChannelDelegate>&)> addChannelDelegate;
  std::function<void(const VanyxSmartMQTTChannelDelegate*)> removeChannelDelegate;
};

class VanyxHomeCacheService : public VanyxCoreCacheServiceDelegate,
                              public VanyxSmartMQTTChannelDelegate,
                              public std::enable_shared_from_this<VanyxHomeCacheService> {
 public:
  // The one instance. The first call creates the queue and hands it, with this service as delegate, to the
  // core cache.
  static VanyxHomeCacheService& sharedInstance();
  static std::shared_ptr<VanyxHomeCacheService> sharedPtr();
  ~VanyxHomeCacheService() override;

  VanyxCoreCacheService& coreCacheService() const { return VanyxCoreCacheService::sharedInstance(); }
  const std::shared_ptr<DispatchQueue>& serialQueue() const { return serialQueue_; }
  VanyxHomeCacheHooks& hooks() { return hooks_; }
  // Made on first use; asks for mesh relations after a snapshot load.
  std::shared_ptr<VanyxHomeService> homeService();

  // ---- Reads (synchronous on the queue; never call from a block that the queue runs on behalf of another
  // thread waiting on it). Lists are new vectors, empty when there is no entry.
  std::vector<VanyxHomeModelPtr> getHomeList() const;  // ascending displayOrder
  VanyxHomeModelPtr getHomeInfoWithHomeId(int64_t homeId) const;
  std::vector<VanyxRoomModelPtr> getRoomListWithHomeId(int64_t homeId) const;  // ascending displayOrder
  VanyxRoomModelPtr getRoomInfoWithHomeId(int64_t homeId, int64_t roomId) const;
  std::vector<VanyxDeviceModelPtr> getDeviceListWithHomeId(int64_t homeId) const;  // cloud devices, latest first
  std::vector<VanyxDeviceModelPtr> getLocalDeviceListWithHomeId(int64_t homeId) const;
  std::vector<VanyxGroupModelPtr> getGroupListWithHomeId(int64_t homeId) const;  // latest first
  std::vector<VanyxDeviceModelPtr> getDeviceListWithRoomId(int64_t roomId) const;
  std::vector<VanyxGroupModelPtr> getGroupListWithRoomId(int64_t roomId) const;
  std::optional<std::vector<VanyxOtaModelPtr>> getHomeDeviceOTARelationWithHomeId(int64_t homeId) const;
  std::unordered_map<std::string, Value> getGroupProductData() const;
  bool hasHomeCache(int64_t homeId) const;
  VanyxMeshModelPtr getMeshModelWithHomeId(int64_t homeId, int64_t meshType) const;
  VanyxMeshModelPtr getMeshModelWithHomeId(int64_t homeId, bool isSigMesh) const;
  // Runs `read` on the queue and waits (inline when on it already): a read of the core cache issued after
  // queued writes sees them.
  void syncOnQueue(const std::function<void()>& read) const { serialQueue_->sync(read); }
  // The id lists as stored (for tests and the snapshot).
  VanyxIdList homeDeviceIds(int64_t homeId) const;
  VanyxIdList roomDeviceIds(int64_t roomId) const;
  VanyxIdList roomGroupIds(int64_t roomId) const;
  std::optional<VanyxIdList> homeRoomIds(int64_t homeId) const;

  // ---- Writes (queued on the queue; no errors).
  void updateHomesList(std::vector<VanyxHomeModelPtr> homes);
  void addHomeInfo(VanyxHomeModelPtr home);
  void updateHomeInfo(VanyxHomeModelPtr home);
  void updateRoomList(std::vector<VanyxRoomModelPtr> rooms, int64_t homeId);
  void updateRoomModel(VanyxRoomModelPtr room, int64_t homeId);
  void updateDeviceList(std::vector<VanyxDeviceModelPtr> devices, int64_t homeId);
  void updateLocalDeviceList(std::vector<VanyxDeviceModelPtr> devices, int64_t homeId);
  void updateGroupList(std::vector<VanyxGroupModelPtr> groups, int64_t homeId);
  void updateHomeDeviceOTARelationWithHomeId(int64_t homeId, std::vector<VanyxOtaModelPtr> otaList);
  void updateHomeDeviceOTARelationWithHomeId(int64_t homeId, std::vector<VanyxOtaModelPtr> otaList,
                                             std::function<void(const std::vector<VanyxOtaModelPtr>&)> completion);
  // Relations of a home: relation kind (2 home, 3 mesh, 5 group) to its nodes.
  void updateRelations(Value relations, int64_t homeId);
  void updateDeviceGroupRelationWithDeviceList(std::vector<std::string> devIds, int64_t groupId,
                                               bool shouldNotify = true);
  // Drops a home with its lists, rooms and (unless shared) its devices and groups; reads the home's record
  // synchronously first.
  void removeHome(int64_t homeId);
  // Empties the core cache and every map of this service.
  void reset();

  // ---- Room membership and order edits (queued on the queue).
  void addRoomDeviceRelationWithDeviceId(std::string devId, int64_t homeId, int64_t roomId);
  void addRoomGroupRelationWithGroupId(int64_t groupId, int64_t homeId, int64_t roomId);
  void removeRoomDeviceRelationWithDevId(std::string devId, int64_t roomId);
  void removeRoomGroupRelationWithGroupId(int64_t groupId, int64_t roomId);
  void removeRoom(int64_t homeId, int64_t roomId);
  // Room entries: {"type": 6 device / 5 group, "id", "displayOrder"}.
  void updateRoomRelationWithDeviceGroupList(Value entries, int64_t roomId);
  void updateRoomRelationWithDeviceGroupList(Value entries, int64_t roomId, std::function<void()> completion);
  void increaseRoomRelationWithDeviceGroupList(Value entries, int64_t roomId);
  // Order entries: {"bizId", "bizType", "roomId", "displayOrder", "homeDisplayOrder"}.
  void updateDeviceOrGroupOrder(Value orders, int64_t homeId);

  // ---- Records through the core cache (the home id is set on the queue, then the core cache stores them).
  // `stored` (optional) runs on the queue once the core cache holds the record.
  void addDeviceModel(VanyxDeviceModelPtr model, int64_t homeId, std::function<void()> stored = {});
  void addDeviceModelList(std::vector<VanyxDeviceModelPtr> models, int64_t homeId);
  // `completion`, when given, runs on the queue with the stored record once the core cache holds the group
  // (a new record, or the cached one it was merged into).
  void addGroupModel(VanyxGroupModelPtr group, int64_t homeId,
                     std::function<void(const VanyxGroupModelPtr&)> completion = {});

  // ---- Core-cache delegate (called on the queue).
  void deviceDidAdd(const VanyxDeviceModelPtr& model) override;
  void deviceListDidAdd(const std::vector<VanyxDeviceModelPtr>& models) override;
  void deviceDidRemove(const std::string& devId) override;
  void groupDidAdd(const VanyxGroupModelPtr& group) override;
  void groupDidRemove(int64_t groupId) override;

  // The rule-device merge of the home build: copies of the "ruleDevices" not listed in "devices", then
  // "devices"; "devices" unchanged when there are no rule devices.
  static Value deviceDictsMergeRuleDevicesToDevices(const Value& bundle);

  // ---- Snapshot (home/detailv1).
  // A debounced save: 1 s after the last request, on a global queue.
  void updateLocalCache();
  void updateLocalCacheDownclocking();
  // Builds and writes the snapshot now (serialisation and write run on a global queue). Not on the queue.
  void _updateLocalCache();
  // Writes `data` encrypted under the home file key to `path` below the documents folder, atomically.
  void writeCacheData(const Bytes& data, const std::string& path) const;
  // The decrypted contents of `path` below the documents folder; none when missing or not decryptable.
  std::optional<Bytes> readCacheData(const std::string& path) const;
  // Starts loading the snapshot in the background (login).
  void initLocalCacheData();
  void loadCacheWithComplete(bool complete);
  // `block` gets true on the main thread once a started load has ended; false at once when none started.
  void waitLoadCacheComplete(std::function<void(bool)> block);
  // Resets the load state and deletes the folder "home". Not on the queue.
  void clearLocalCache();
  // Number of snapshot files written so far (tests).
  uint64_t snapshotWriteCount() const { return snapshotWrites_.load(); }

  // ---- Topics and life cycle.
  void loginAction();
  void logoutAction();
  void applicationWillResignActive();
  void applicationWillTerminate();
  void mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state,
                               const std::optional<VanyxError>& error) override;
  void subscribeAllTopic();
  void subscribeTopicWithHomeId(int64_t homeId);
  // Topic to device information for one device.
  static std::map<std::string, Value> _subscribeInfoForDevice(const VanyxSmartDeviceModel& model);
  void _unsubscribeForDevice(const VanyxSmartDeviceModel& model);
  // Registers the four observers (resign active, terminate, login, logout); once per process.
  void startObserving();
  // Back to the state of a fresh process: empty maps, load state not started, no pending save (tests).
  void resetForTesting();

 private:
  VanyxHomeCacheService();
  void runOnQueue(std::function<void()> task) const;
  template <class T>
  T readOnQueue(const std::function<T()>& read) const;
  void subscribeTopics(const std::map<std::string, Value>& topics) const;
  void applyRoomEntries(const Value& entries, int64_t roomId, bool takeOutOfOtherRooms);

  std::shared_ptr<DispatchQueue> serialQueue_;
  VanyxHomeCacheHooks hooks_;

  // Touched only on serialQueue_.
  std::map<std::string, VanyxHomeModelPtr> homeData_;
  std::map<std::string, VanyxRoomModelPtr> roomData_;
  std::map<std::string, VanyxIdList> homeRoomRelation_;
  // Every store of a device or group files its id here: ordered lists with a set beside each.
  VanyxOrderedIdRelation homeDeviceRelation_;
  VanyxOrderedIdRelation homeLocalDeviceRelation_;
  VanyxOrderedIdRelation homeGroupRelation_;
  std::map<std::string, VanyxIdList> roomGroupRelation_;
  std::map<std::string, VanyxIdList> roomDeviceRelation_;
  std::map<std::string, std::vector<VanyxOtaModelPtr>> homedDviceOtaRelation_;
  bool startLoadCache_ = false;
  bool loadCacheCompleted_ = false;
  std::vector<std::function<void(bool)>> loadCacheBlock_;

  std::mutex serviceMutex_;  // guards homeService_
  std::shared_ptr<VanyxHomeService> homeService_;
  std::unique_ptr<DelayedCalls> delayedCalls_;  // the debounced save, on the main queue
  mutable std::atomic<uint64_t> snapshotWrites_{0};
  std::atomic<uint64_t> cacheGeneration_{0};  // bumped by clearLocalCache: older saves are dropped
  std::mutex fileMutex_;                      // a save's check and write against the folder's deletion
  std::vector<ObserverToken> observers_;

  friend class VanyxHomeCacheSnapshot;
};

// The home key and room key form: the decimal text of the id.
std::string vanyxsdk_homeKey(int64_t id);

}  // namespace vanyx
