// VanyxSmartBleMeshActivator: pairs (or only logs in to) a list of scanned vendor-mesh nodes, one after
// another: connects the channel, runs the chain of pairing actions of its type, forwards each action's
// message to its delegate, reports every node's success or failure, records the pairing analytics through
// the installed pairing recorder, and moves on until the list is empty. Type 0 pairs sub-devices, 1 gateway
// nodes, 2 only logs in. Runs on the main queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "mesh/vendor/model/ble_mesh_device_model.h"

namespace vanyx {

class VanyxBLEMeshAction;
class VanyxSmartBleMeshChannel;
class VanyxSmartBleMeshActivator;

inline constexpr std::string_view kVanyxSmartBleMeshActivatorErrorDomain = "com.vanyx.VanyxSmartBleMeshActivator";
inline constexpr std::string_view kVanyxBleMeshPairEventType = "ble_config_bluemesh";

enum VanyxSmartBleMeshActivatorType : uint64_t {
  VanyxSmartBleMeshActivatorTypeSubDevice = 0,
  VanyxSmartBleMeshActivatorTypeGateway = 1,
  VanyxSmartBleMeshActivatorTypeLogin = 2,
};

// Messages of the actions to the activator.
inline constexpr int64_t kVanyxBLEMeshMessageLoggedIn = 0;
inline constexpr int64_t kVanyxBLEMeshMessageAuthKey = 1;
inline constexpr int64_t kVanyxBLEMeshMessageAddress = 2;
inline constexpr int64_t kVanyxBLEMeshMessageNewMesh = 4;

// Credentials of a run. Empty defaults mean the factory name and password. Secrets: never logged.
struct VanyxSmartBleMeshActivatorModel {
  std::string defaultMeshName;
  std::string defaultMeshPassword;
  std::string meshNameForActivator;
  std::string meshPasswordForActivator;
  std::string ssid;
  std::string wifiPwd;
};

using VanyxBLEMeshNodeIdCompletion = std::function<void(int64_t nodeId, const std::optional<VanyxError>& error)>;
using VanyxBLEMeshErrorCompletion = std::function<void(const std::optional<VanyxError>& error)>;

class VanyxSmartBleMeshActivatorDelegate {
 public:
  virtual ~VanyxSmartBleMeshActivatorDelegate() = default;
  // Required: the new node address.
  virtual void registCustomCodeForFetchNodeIdWithCompletion(VanyxBLEMeshNodeIdCompletion completion) = 0;
  virtual void activatorDidReciveMessage(VanyxSmartBleMeshActivator&, int64_t /*message*/) {}
  virtual void activatorDidActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr&) {}
  virtual void activatorDidFailedToActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr&,
                                                const VanyxError&) {}
  virtual void didFinishToActiveDevList(VanyxSmartBleMeshActivator&) {}
  // The final registration of a sub-device. A delegate that does not take part answers false from
  // answersActiveSubDeviceFinale(), and the chain goes on without it.
  virtual bool answersActiveSubDeviceFinale() const { return false; }
  virtual void registCustomCodeForActiveSubDeviceFinaleWithDeviceModel(const VanyxBleMeshDeviceModelPtr&,
                                                                       const std::string& /*authKey*/,
                                                                       VanyxBLEMeshErrorCompletion completion) {
    completion(std::nullopt);
  }
  // For the mesh manager's gateway set-up; the activator and its actions never call these two.
  virtual void registCustomCodeForFetchWifiTokenWithDeviceModel(
      const VanyxBleMeshDeviceModelPtr&, const std::string& /*authKey*/,
      std::function<void(const std::string& token, const std::optional<VanyxError>& error)> /*completion*/) {}
  virtual std::vector<std::string> listOfCustomModelIdOfActivator(VanyxSmartBleMeshActivator&) { return {}; }
};

// What a finished node's pairing record receives.
struct VanyxBleMeshPairingOutcome {
  bool isSuccess = false;
  std::string pid;
  std::string step;      // failures only
  std::string errorMsg;  // failures only: "errorCode: %ld - des: %@"
  int64_t errorCode = 0;
  std::optional<uint64_t> capability;  // the cached device of the node's uuid, when there is one
};

// Where the activator's pairing records go: the mesh module installs the recorder of the mesh event manager.
// Default: none (records go nowhere). Called on the main queue.
class VanyxBleMeshPairingRecorder {
 public:
  virtual ~VanyxBleMeshPairingRecorder() = default;
  // Opens the record of `mac` (signed decimal text) with the type "ble_config_bluemesh" and the token.
  virtual void startPairEvent(const std::string& mac, const std::string& type, const std::string& token) = 0;
  // Fills the open record of `mac` with the outcome and sends it; no open record: nothing.
  virtual void finishPairEvent(const std::string& mac, const VanyxBleMeshPairingOutcome& outcome) = 0;
};
void vanyxsdk_setVendorMeshPairingRecorder(std::shared_ptr<VanyxBleMeshPairingRecorder> recorder);

class VanyxSmartBleMeshActivator : public std::enable_shared_from_this<VanyxSmartBleMeshActivator> {
 public:
  static std::shared_ptr<VanyxSmartBleMeshActivator> initWithActivatorModel(
      VanyxSmartBleMeshActivatorModel model, std::weak_ptr<VanyxSmartBleMeshActivatorDelegate> delegate = {});
  ~VanyxSmartBleMeshActivator();

  uint64_t activatorType() const { return activatorType_; }
  void setActivatorType(uint64_t type) { activatorType_ = type; }
  const VanyxSmartBleMeshActivatorModel& activatorModel() const { return activatorModel_; }
  void setActivatorModel(VanyxSmartBleMeshActivatorModel model) { activatorModel_ = std::move(model); }
  std::shared_ptr<VanyxSmartBleMeshActivatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartBleMeshActivatorDelegate> delegate) { delegate_ = std::move(delegate); }
  // Made on first use, with its connection block.
  std::shared_ptr<VanyxSmartBleMeshChannel> channel();
  VanyxBleMeshDeviceModelPtr activingDevice() const { return activingDevice_; }

  // Replaces the remaining list with a copy of `devices` and starts the first.
  void startActiveWithDevList(const std::vector<VanyxBleMeshDeviceModelPtr>& devices);
  void start();
  void executeAction();

  // Called by the actions.
  void handleMessage(int64_t message);
  void finishActiveWithErrorCode(int64_t code, const std::string& step);
  void finishActiveWithError(const VanyxError& error, const std::string& step);
  // Ends the run without reporting: the channel is cancelled, the actions dropped, and what the run had
  // posted but not yet delivered (a node's outcome, the list's end) does nothing. Answers the node being
  // paired and the nodes still waiting, for the caller to report.
  std::vector<VanyxBleMeshDeviceModelPtr> abandonRun();

  static std::vector<std::string> pairActivatorClass();
  static std::vector<std::string> pairWiFiActivatorClass();
  static std::vector<std::string> loginActivatorClass();

 private:
  VanyxSmartBleMeshActivator() = default;
  VanyxBleMeshDeviceModelPtr popDevice();
  void ensureActions();
  void closeSuccessRecord(const VanyxBleMeshDeviceModelPtr& device);

  std::deque<std::shared_ptr<VanyxBLEMeshAction>> actions_;
  std::deque<VanyxBleMeshDeviceModelPtr> activeDevList_;
  VanyxBleMeshDeviceModelPtr activingDevice_;
  std::shared_ptr<VanyxSmartBleMeshChannel> channel_;
  std::weak_ptr<VanyxSmartBleMeshActivatorDelegate> delegate_;
  uint64_t activatorType_ = 0;
  VanyxSmartBleMeshActivatorModel activatorModel_;
  uint64_t run_ = 0;  // bumped by abandonRun: deliveries posted before it do nothing
};

}  // namespace vanyx
