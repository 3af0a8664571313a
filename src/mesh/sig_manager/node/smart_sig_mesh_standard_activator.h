// VanyxSmartSIGMeshStandardActivator: pairs a list of discovered SIG mesh devices one after the other the
// standard way: PB-GATT provisioning through an UnprovisionedMeshNode, then configuration through a
// ProvisionedMeshNode, then a report to the front. It keeps at most one configured node connected as the
// mesh's proxy while it works on the next device, and hands the last one over when the list is done.
//
// Its work runs on the main queue: node callbacks that arrive elsewhere are moved there, and the success
// report and the next device's start follow on it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator_protocol.h"
#include "mesh/sig_manager/provisioning/unprovisioned_mesh_node.h"

namespace vanyx {

class CompositionStatusMessage;

class VanyxSmartSIGMeshStandardActivator : public VanyxSmartSIGMeshActivatorProtocol,
                                           public UnprovisionedMeshNodeDelegate,
                                           public ProvisionedMeshNodeDelegate,
                                           public std::enable_shared_from_this<VanyxSmartSIGMeshStandardActivator> {
 public:
  static std::shared_ptr<VanyxSmartSIGMeshStandardActivator> create();
  ~VanyxSmartSIGMeshStandardActivator() override;

  // ---- VanyxSmartSIGMeshActivatorProtocol ----
  void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override;
  void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) override;
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const override;
  // Starts the first device; a device left behind by an earlier run is disconnected first (5 s).
  void startActivator() override;
  // Ends the run at the app's stop: every record still queued, the one in work included, fails with the
  // stop's cancel error (vanyxsdk_sigMeshPairingStoppedError). A node kept as proxy stays kept and connected.
  void stopActivator() override;
  std::shared_ptr<MeshStateManager> meshState() const override;
  void setMeshState(std::shared_ptr<MeshStateManager> state) override;
  bool isRunning() const override;
  void setIsRunning(bool running) override;
  std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate) override;
  std::shared_ptr<ProvisionedMeshNode> provisionedMeshNode() const override;

  // ---- proxy hand-over ----
  // Keeps a connected node as proxy (detached from its delegate and response handler, notifications
  // off), disconnecting the one kept before. A node that is not connected is not kept.
  void pushProxyedNodeToList(const std::shared_ptr<ProvisionedMeshNode>& node);
  // Removes and returns the kept node, or none.
  std::shared_ptr<ProvisionedMeshNode> popProxyedNodeFromList();

  // ---- UnprovisionedMeshNodeDelegate ----
  void nodeProvisioningCompleted(UnprovisionedMeshNode& node) override;
  void nodeProvisioningFailed(UnprovisionedMeshNode& node, const VanyxError& error) override;
  bool registCustomCodeForFetchNodeIdWithCompletion(
      std::function<void(uint32_t address, const std::optional<VanyxError>& error)> completion) override;

  // ---- ProvisionedMeshNodeDelegate ----
  void nodeProvisionedConfigCompleted(ProvisionedMeshNode& node,
                                      const std::shared_ptr<CompositionStatusMessage>& composition) override;
  void nodeProvisionedConfigFailed(ProvisionedMeshNode& node, const VanyxError& error) override;
  void nodeProvisionedConfigGroup(ProvisionedMeshNode& node, const Bytes& data) override;
  std::optional<std::vector<uint64_t>> listOfCustomModelIdOfproxyNode(ProvisionedMeshNode& node) override;

  // The texts of a configured device's report. Version: product version bytes 1 and 0 as text, "%@.%@"; "1.0" unless it has two bytes.
  static std::string versionText(const Bytes& productVersion);
  // The product identifier with its two bytes swapped, as hex text.
  static std::string meshCategoryExt(const Bytes& productIdentifier);
  // Bit 0 of the product identifier's first byte.
  static bool isFK(const Bytes& productIdentifier);
  // The analytics step of a provisioning or configuration error code; none for codes without one (712
  // among them), whose step is the error's description.
  static std::optional<std::string> stepOfErrorCode(int64_t code);

 private:
  VanyxSmartSIGMeshStandardActivator() = default;
  void start();
  void provisionedSuccess(const std::shared_ptr<ProvisionedMeshNode>& node,
                          const std::shared_ptr<CompositionStatusMessage>& composition, bool isSpecial);
  void configurationFailed(const std::shared_ptr<ProvisionedMeshNode>& node, const VanyxError& error);
  void handleProxyedNodeAndDoNext(const std::shared_ptr<ProvisionedMeshNode>& node, bool isSussess,
                                  bool isSpecialNode = false);
  void defineEventStepWithError(const VanyxError& error);
  void reuseLinkForProxy(const std::shared_ptr<ProvisionedMeshNode>& node);
  std::shared_ptr<VanyxBLEAgent> agent();

  mutable std::mutex mutex_;
  bool isRunning_ = false;
  std::shared_ptr<MeshStateManager> meshState_;
  std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate_;
  std::shared_ptr<ProvisionedMeshNode> provisionedMeshNode_;
  std::shared_ptr<VanyxBLEAgent> agent_;
  std::shared_ptr<UnprovisionedMeshNode> unprovisionMeshNode_;
  VanyxSIGMeshDeviceInfoPtr currentDevice_;
  std::deque<VanyxSIGMeshDeviceInfoPtr> unactiveDevList_;
  std::optional<WallTime> freeDate_;  // set while a device's provisioning runs: failures are recorded then
  std::vector<std::shared_ptr<ProvisionedMeshNode>> proxyedList_;  // at most one
};

}  // namespace vanyx
