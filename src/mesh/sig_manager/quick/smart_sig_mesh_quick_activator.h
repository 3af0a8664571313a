// VanyxSmartSIGMeshQuickActivator: runs quick provisioning for the quick devices of a pairing run. It cuts
// the list into batches of the addresses its delegate (the pairing front) gives, keeps one GATT link to the
// last device of the list through which every batch is provisioned, and reports each device once: completed
// (with its version, the "07d0" company and vendor ids and no device key, the phone never learns a quick
// device's key) or failed.
//
// It switches the mesh state's quick mode on for the run and off at its end; nothing else does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "mesh/sig_manager/node/smart_sig_mesh_activator_protocol.h"
#include "mesh/sig_manager/quick/quick_node_delegate.h"
#include "mesh/sig_manager/quick/quick_step_host.h"

namespace vanyx {

class VanyxBLEAgent;

inline constexpr std::string_view kVanyxQuickPairEventType = "ble_config_sigmesh_quick";

class VanyxSmartSIGMeshQuickActivator : public VanyxSmartSIGMeshActivatorProtocol,
                                        public ProvisionedMeshNodeQuickDelegate,
                                        public std::enable_shared_from_this<VanyxSmartSIGMeshQuickActivator> {
 public:
  static std::shared_ptr<VanyxSmartSIGMeshQuickActivator> create();
  ~VanyxSmartSIGMeshQuickActivator() override;

  // ---- VanyxSmartSIGMeshActivatorProtocol ----
  void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override;
  void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) override;
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const override;
  void startActivator() override;
  // At the app's stop every device still waiting fails with the stop's cancel error
  // (vanyxsdk_sigMeshPairingStoppedError); the batch that runs finds the link down and ends on its own,
  // reporting no device a second time.
  void stopActivator() override;
  std::shared_ptr<MeshStateManager> meshState() const override;
  void setMeshState(std::shared_ptr<MeshStateManager> state) override;
  bool isRunning() const override;
  void setIsRunning(bool running) override;
  std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate) override;
  std::optional<int64_t> unactivedDevCount() const override;
  std::shared_ptr<ProvisionedMeshNode> provisionedMeshNode() const override;

  // ---- ProvisionedMeshNodeQuickDelegate (main queue) ----
  void nodeWithQuickProvisionFailure(const VanyxSIGMeshDeviceInfoPtr& device, const VanyxError& error) override;
  void nodeWithQuickProvisionCompleted(const std::vector<VanyxSIGMeshDeviceInfoPtr>& devices) override;
  void configLocalAddress(const std::string& address, const std::string& mac) override;
  void nodeWithQuickSwitchConnectDeviceWithError(const VanyxError& error) override;
  void nodeWithQuickConnectSuccess() override;

  // The device the phone is connected to was itself provisioned during this object's life.
  bool connectedDevActived() const;
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> currentDevice() const;
  // Connection attempts that failed (never reset).
  int64_t connectCount() const;

 private:
  VanyxSmartSIGMeshQuickActivator() = default;
  // One batch, or the finish when nobody waits (main queue).
  void start();
  void fetchNodeIds();
  void destributeNodeIds();
  void connectProxyNode();
  std::shared_ptr<VanyxBLEAgent> agent();
  // True the first time a device is reported in this run (completed or failed).
  bool takeReport(const VanyxSIGMeshDeviceInfoPtr& device);
  void removeFromList(const VanyxSIGMeshDeviceInfoPtr& device);

  mutable std::mutex mutex_;
  bool isRunning_ = false;
  bool connectedDevActived_ = false;
  int32_t index_ = 0;
  std::shared_ptr<MeshStateManager> meshState_;
  std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate_;
  std::shared_ptr<ProvisionedMeshNode> provisionedMeshNode_;
  std::vector<VanyxSIGMeshDeviceInfoPtr> unactiveDevList_;
  VanyxSIGMeshDeviceInfoPtr currentDevice_;
  std::shared_ptr<VanyxBLEAgent> agent_;
  std::vector<int64_t> nodeIds_;
  std::shared_ptr<QuickBatchMap> macNodeIdRelationDict_ = std::make_shared<QuickBatchMap>();
  double activatorTime_ = 0;
  int64_t connectCount_ = 0;
  // The devices reported in the running run.
  std::set<VanyxSIGMeshDeviceInfoPtr> reported_;
};

// Installs the quick activator's maker in the SIG mesh pairing front (start-up).
void vanyxsdk_registerSIGMeshQuickActivator();

}  // namespace vanyx
