// VanyxSmartBeaconMeshActivator: the beacon-mesh pairing engine behind the SIG mesh front activator. It
// keeps the devices of one run, owns the task manager that schedules them, gets their node ids through
// the front and their pair keys from the cloud, builds their packages, turns each device's answer into a
// completed device (or a device restored by recovery) for the front, reports failures with the device's
// unbind advert, and tells the front when the run is over. Used on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "mesh/beacon/service/mesh_beacon_packages.h"
#include "mesh/beacon/service/mesh_task.h"
#include "mesh/sig/mesh_beacon_pair_key_param_model.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator_protocol.h"

namespace vanyx {

class VanyxMeshBeaconAdverstingQuickFrame;
class VanyxMeshTaskManager;


using VanyxBeaconMeshPairKeyCompletion =
    std::function<void(const std::optional<std::map<std::string, std::string>>& keys, const std::optional<VanyxError>& error)>;

class VanyxSmartBeaconMeshActivator : public VanyxSmartBeaconMeshActivatorProtocol,
                                      public std::enable_shared_from_this<VanyxSmartBeaconMeshActivator> {
 public:
  static std::shared_ptr<VanyxSmartBeaconMeshActivator> create();
  ~VanyxSmartBeaconMeshActivator() override;

  // ---- VanyxSmartSIGMeshActivatorProtocol ----
  // Appends the records (the run's devices).
  void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override;
  // Appends one record during a run and queues its task.
  void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) override;
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const override { return devList_; }
  void startActivator() override;
  void stopActivator() override;
  std::shared_ptr<MeshStateManager> meshState() const override { return meshState_; }
  void setMeshState(std::shared_ptr<MeshStateManager> state) override { meshState_ = std::move(state); }
  bool isRunning() const override { return isRunning_; }
  void setIsRunning(bool running) override { isRunning_ = running; }
  std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const override { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::optional<int64_t> unactivedDevCount() const override { return allocNodeNum_; }

  // ---- VanyxSmartBeaconMeshActivatorProtocol ----
  void prepareNodeAndPairKey(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override;
  // An announcement of the advertising manager: {"frame": the answer frame's hex, "recoverySuccess"}.
  void beaconMeshComplete(const Value& result) override;
  int64_t allocNodeNum() const override { return allocNodeNum_; }

  // ---- what the task manager asks ----
  // The completion receives the node ids; it is not called when the registration fails (the task
  // manager's time-out then ends the batch).
  void fetchNodeIDforNumber(int64_t count, std::function<void(const std::vector<int64_t>&)> completion);
  void fetchPairKey(const std::vector<VanyxSmartMeshBeaconPairKeyParamModel>& records,
                    VanyxBeaconMeshPairKeyCompletion completion);
  void updateNodeIDMap(const std::map<std::string, std::string>& map);
  std::optional<std::string> pairKeyForMac(const std::string& mac) const;
  std::optional<std::string> nodeIdForMac(const std::string& mac) const;
  std::optional<VanyxError> calculateRequestPackage(VanyxMeshTask& task, bool shouldSubPackage) const;
  std::optional<BleAdvertisementData> calculateUnbindMessage(const VanyxMeshTask& task) const;
  void beaconMeshCompleteFrame(const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame);
  void beaconMeshFailed(const std::string& mac, const VanyxError& error);
  void beaconMeshFinishAll();
  // The session end during a run: each device not yet completed or failed fails with the signed-out error,
  // the run stops (nothing more is fetched, registered or advertised) and it is reported finished.
  void endRunAtSessionEnd();

  const std::shared_ptr<VanyxMeshTaskManager>& taskManager() const { return taskManager_; }
  std::vector<std::string> completeList() const { return completeList_; }

 private:
  VanyxSmartBeaconMeshActivator() = default;
  VanyxMeshBeaconNetworkKeys networkKeys() const;
  std::vector<std::shared_ptr<VanyxMeshTask>> tasksFor(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) const;
  VanyxSIGMeshDeviceInfoPtr recordFor(const std::string& mac) const;
  void removeRecord(const VanyxSIGMeshDeviceInfoPtr& record);

  bool isRunning_ = false;
  std::shared_ptr<MeshStateManager> meshState_;
  std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate_;
  std::map<std::string, std::string> nodeMacMap_;
  int64_t allocNodeNum_ = 0;
  std::vector<int64_t> nodeIds_;
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList_;
  std::map<std::string, std::string> pairKeyMap_;
  std::vector<std::string> completeList_;
  std::shared_ptr<VanyxMeshTaskManager> taskManager_;
  uint64_t sessionEndToken_ = 0;  // its action in the session end's list (sdk/session_end.h)
};

// Installs the beacon-mesh engine in the front activator's third slot (keeping the other factories).
void vanyxsdk_registerBeaconMeshActivator();

}  // namespace vanyx
