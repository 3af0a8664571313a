// VanyxSmartSIGMeshActivator: the one object through which the SIG mesh manager pairs SIG mesh devices. It
// splits a list between the quick and the standard activator by each device's activator type, runs the
// quick batch before the standard list, drives the beacon-mesh activator on separate calls, answers the
// sub-activators' requests by asking its own delegate (the manager) and passes their results on.
//
// The quick and the beacon-mesh activators come from factories that their parts of the mesh install; an
// activator whose factory is absent is skipped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mesh/sig_manager/node/smart_sig_mesh_activator_protocol.h"

namespace vanyx {

class VanyxSmartSIGMeshActivator;
class VanyxSmartSIGMeshStandardActivator;

// What the manager answers the front. Every operation is optional; the two that must answer a request
// return false when the delegate cannot (the front then ends the request itself).
class VanyxSmartSIGMeshActivatorDelegate {
 public:
  virtual ~VanyxSmartSIGMeshActivatorDelegate() = default;
  // One device paired and configured (may arrive off the main queue).
  virtual void activatorDidFinishProxyedDevice(VanyxSmartSIGMeshActivator&, const VanyxSIGMeshDeviceInfoPtr& /*device*/,
                                               const std::string& /*devKey*/, const std::string& /*version*/,
                                               const std::string& /*productIdentifier*/,
                                               const std::string& /*companyId*/, const std::string& /*venderId*/,
                                               bool /*isFK*/, const Value& /*extra*/) {}
  virtual void activatorDidFailedToActiveDevice(VanyxSmartSIGMeshActivator&, const VanyxSIGMeshDeviceInfoPtr&,
                                                const VanyxError&) {}
  virtual void didFinishAllBeaconActivate() {}
  virtual std::optional<std::vector<uint64_t>> listOfCustomModelIdOfActivator(VanyxSmartSIGMeshActivator&) {
    return std::nullopt;
  }
  // Allocates `count` node addresses; the completion is called once.
  virtual bool registCustomCodeForFetchNodeIdsNumber(int64_t /*count*/, VanyxSIGMeshNodeIdsBlock /*completion*/) {
    return false;
  }
  virtual bool registCustomCodeWhenProxyedCompletionForSpecialNode(const std::shared_ptr<ProvisionedMeshNode>&,
                                                                   const Bytes& /*productIdentifier*/,
                                                                   const std::string& /*productType*/,
                                                                   VanyxSIGMeshRegistCompletion) {
    return false;
  }
  virtual void aNodeHandleAddGroupData(ProvisionedMeshNode&, const Bytes&) {}
};

// Makers of the sub-activators that other parts of the mesh provide; empty when absent.
struct VanyxSmartSIGMeshActivatorFactories {
  std::function<std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol>()> quickActivator;
  std::function<std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol>()> beaconActivator;
};
void vanyxsdk_setSIGMeshActivatorFactories(VanyxSmartSIGMeshActivatorFactories factories);
VanyxSmartSIGMeshActivatorFactories vanyxsdk_sigMeshActivatorFactories();

class VanyxSmartSIGMeshActivator : public VanyxSmartSIGMeshSubActivatorDelegate,
                                   public std::enable_shared_from_this<VanyxSmartSIGMeshActivator> {
 public:
  static std::shared_ptr<VanyxSmartSIGMeshActivator> create();
  ~VanyxSmartSIGMeshActivator() override;

  // Pairs the devices of activator type 0 (standard) and 1 (quick), the quick batch first. Refused, with a
  // warning only, when the mesh lacks its keys or a run is active.
  void startActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list);
  void startBeaconActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list);
  void prepareBeaconActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list);
  void appendNewBeaconDevice(VanyxSIGMeshDeviceInfoPtr device);
  void devicePaired(const Value& result);
  void stopActiveDevice();
  // Hands a node over as the proxy kept through the next run.
  void pushProxyedNodeToList(const std::shared_ptr<ProvisionedMeshNode>& node);
  std::shared_ptr<ProvisionedMeshNode> popProxyedNode();

  // The configured node of the last device reported complete while its peripheral was connected.
  std::shared_ptr<ProvisionedMeshNode> activeNode() const;
  // True while the standard or the quick activator runs.
  bool isRunning() const;
  std::shared_ptr<MeshStateManager> meshState() const;
  // Reaches only sub-activators made afterwards.
  void setMeshState(std::shared_ptr<MeshStateManager> state);
  std::shared_ptr<VanyxSmartSIGMeshActivatorDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshActivatorDelegate> delegate);

  // The sub-activators, made on first use (none where the factory is absent).
  std::shared_ptr<VanyxSmartSIGMeshStandardActivator> standardActivator();
  std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> quickActivator();
  std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol> beaconActivator();

  // ---- VanyxSmartSIGMeshSubActivatorDelegate ----
  void activatorDidCompleteDevice(VanyxSmartSIGMeshActivatorProtocol& activator, const VanyxSIGMeshDeviceInfoPtr& device,
                                  const std::string& devKey, const std::string& version,
                                  const std::string& productIdentifier, const std::string& companyId,
                                  const std::string& venderId, bool isFK, const Value& extra) override;
  void activatorDidFinishAllDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                   const std::shared_ptr<ProvisionedMeshNode>& lastProxyedNode) override;
  void activatorDidFailToActivateDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                        const VanyxSIGMeshDeviceInfoPtr& device, const VanyxError& error) override;
  std::optional<std::vector<uint64_t>> listOfCustomModelIdOfActivator(VanyxSmartSIGMeshActivatorProtocol&) override;
  void activatorDidFinishAllBeaconMeshDevice(VanyxSmartSIGMeshActivatorProtocol&) override;
  void registCustomCodeWhenProxyedCompletionForSpecialNode(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                           const Bytes& productIdentifier,
                                                           const std::string& productType,
                                                           VanyxSIGMeshRegistCompletion completion) override;
  void aNodeHandleAddGroupData(ProvisionedMeshNode& node, const Bytes& data) override;
  // Asks the manager for one address per standard device, at most 5 at a time for the quick batch, and
  // what the beacon-mesh activator needs.
  void activatorRegistDeviceWithNodeIdsBlock(VanyxSmartSIGMeshActivatorProtocol& activator,
                                             VanyxSIGMeshNodeIdsBlock block) override;

 private:
  VanyxSmartSIGMeshActivator() = default;
  // The integrity and running checks of a start; false (with the warning logged) when refused.
  bool mayStart();

  mutable std::mutex mutex_;
  std::shared_ptr<MeshStateManager> meshState_;
  std::weak_ptr<VanyxSmartSIGMeshActivatorDelegate> delegate_;
  std::shared_ptr<ProvisionedMeshNode> activeNode_;
  std::shared_ptr<VanyxSmartSIGMeshStandardActivator> standardActivator_;
  std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> quickActivator_;
  std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol> beaconActivator_;
};

}  // namespace vanyx
