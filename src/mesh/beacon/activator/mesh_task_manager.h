// VanyxMeshTaskManager: the scheduler of one beacon-mesh pairing run. It keeps one VanyxMeshTask per device,
// fetches the cloud values each device's package needs (node id, pair key and, where the device asks,
// a publish address) in batches of at most five on a 0.5 s check timer, can fetch them ahead of time for
// the first five devices seen, turns a device that the mesh still lists into a recovery task, hands ready
// tasks to the advertising manager, re-arms a failed recovery as a pairing, and ends the run when nothing
// waits, nothing is advertised and no request is in flight. Everything runs on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "mesh/beacon/activator/mesh_advertising_peripheral_manager.h"
#include "mesh/beacon/service/mesh_task.h"

namespace vanyx {

class VanyxSmartBeaconMeshActivator;
struct VanyxSmartSIGMeshDiscoverDeviceInfo;

inline constexpr std::string_view kVanyxBeaconMeshRequestTimeoutText = "Mesh Beacon Activator Request Times Out";
inline constexpr std::string_view kVanyxBeaconMeshAdvertiseTimeoutText = "Mesh Beacon Activator Time out!";
inline constexpr std::string_view kVanyxBeaconMeshPairKeyInvalidText = "Mesh Beacon pair key invalid";
inline constexpr std::string_view kVanyxQuickRecoverSuccess = "kQuickRecoverSuccess";

VanyxError vanyxBeaconMeshError(std::string_view text);

using VanyxMeshTaskPtr = std::shared_ptr<VanyxMeshTask>;
using VanyxMeshMacListBlock = std::function<void(const std::vector<std::string>& macs)>;

class VanyxMeshTaskManager : public VanyxMeshAdvertisingPeripheralManagerDelegate,
                             public std::enable_shared_from_this<VanyxMeshTaskManager> {
 public:
  static std::shared_ptr<VanyxMeshTaskManager> create();
  ~VanyxMeshTaskManager() override;

  // How long a batch waits for its node ids and pair keys, or a pre-fetch or publish-address allocation
  // for its answers, before its devices fail (a setting; 20 s by default).
  static void setRequestTimeout(Duration timeout);
  static Duration requestTimeout();

  void resetTaskWithActivator(const std::shared_ptr<VanyxSmartBeaconMeshActivator>& activator);
  void appendBeaconTaskList(const std::vector<VanyxMeshTaskPtr>& list);
  void prefetchNodeAndPairKey(const std::vector<VanyxMeshTaskPtr>& list);
  void start();
  void checkTaskHasPrepared();
  void fetchPairKey(bool force);
  void fetchPubAddressForTask(const std::vector<VanyxMeshTaskPtr>& tasks,
                              std::function<void(std::optional<std::vector<Value>>)> completion);
  void fetchNodeAndPairKeyForMacs(const std::vector<std::string>& macs, VanyxMeshMacListBlock completion);
  void preFetchNodeAndPairKeyForMacs(const std::vector<std::string>& macs, VanyxMeshMacListBlock completion);
  void startAdvertiseTaskList(const std::vector<VanyxMeshTaskPtr>& tasks);
  void startCheckTimer();
  void checkRemainTasking();
  bool checkCanMeshFetch() const { return meshWaitList_.size() >= 5; }
  VanyxMeshTaskPtr taskComplete(const std::string& mac, const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& info);
  void stopAndReset();

  void beaconMeshTaskTimeout(const std::string& mac) override;

  bool requesting() const { return requesting_; }
  bool preFetching() const { return preFetching_; }
  bool isChecking() const { return checkTimerRunning_; }
  size_t waitingCount() const { return meshWaitList_.size(); }
  size_t advertisedCount() const { return resultList_.size(); }
  VanyxMeshTaskPtr taskForMac(const std::string& mac) const;
  const std::shared_ptr<VanyxMeshAdvertisingPeripheralManager>& advertiseManager() const { return advertiseManager_; }

 private:
  VanyxMeshTaskManager() = default;
  // Algorithm 6 for either list; `waitList` says which one and whether the node-id map is built.
  void fetchNodeAndPairKey(const std::vector<std::string>& macs, bool waitList, VanyxMeshMacListBlock completion);
  void failTask(const VanyxMeshTaskPtr& task, std::string_view text);
  void removeFromWaitList(const VanyxMeshTaskPtr& task);
  bool current(uint64_t generation) const { return generation == generation_; }

  bool requesting_ = false;
  bool preFetching_ = false;
  std::vector<VanyxMeshTaskPtr> resultList_;
  std::vector<VanyxMeshTaskPtr> meshWaitList_;
  std::map<std::string, VanyxMeshTaskPtr> taskMap_;
  std::shared_ptr<VanyxMeshAdvertisingPeripheralManager> advertiseManager_;
  std::weak_ptr<VanyxSmartBeaconMeshActivator> currentActivator_;
  std::vector<VanyxMeshTaskPtr> preFetchMeshTaskList_;
  bool checkTimerRunning_ = false;
  // Counts resets, so that an answer or time-out of an earlier run changes nothing.
  uint64_t generation_ = 0;
  uint64_t preFetchGeneration_ = 0;
  DelayedCalls timers_;
};

}  // namespace vanyx
