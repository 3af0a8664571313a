// SigMeshPairingDelegate: the SIG mesh manager's side of the pairing front, for tests. It answers address
// requests through the mesh cloud service's batch allocation against the test cloud (asking again when an
// address it receives is already held by a node of the mesh), registers special devices, and records the
// front's reports in the order they arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"

namespace vanyx::testbed {

class SigMeshPairingDelegate : public VanyxSmartSIGMeshActivatorDelegate,
                               public std::enable_shared_from_this<SigMeshPairingDelegate> {
 public:
  struct Completed {
    VanyxSIGMeshDeviceInfoPtr device;
    std::string devKey, version, productIdentifier, companyId, venderId;
    bool isFK = false;
    Value extra;
    bool peripheralConnected = false;  // when the report arrived
  };
  struct Failed {
    VanyxSIGMeshDeviceInfoPtr device;
    VanyxError error;
  };

  // Held in a shared_ptr: a cloud answer that arrives after the delegate is gone is dropped.
  explicit SigMeshPairingDelegate(std::string meshId) : meshId_(std::move(meshId)) {}

  // Addresses held by nodes of the mesh already.
  void addUsedAddress(uint32_t address);
  // The special-device registration fails with this error (none: it succeeds).
  void failSpecialRegistration(std::optional<VanyxError> error);
  // Custom model ids the manager asks the configuration to bind.
  void setCustomModelIds(std::optional<std::vector<uint64_t>> ids);

  std::vector<Completed> completed() const;
  std::vector<Failed> failed() const;
  // The count of every address request, and every address handed to the front.
  std::vector<int64_t> addressRequests() const;
  std::vector<int64_t> addressesGiven() const;
  // The product types of the special devices registered.
  std::vector<std::string> specialRegistrations() const;
  // "complete <mac>", "failed <mac> <code>" in order.
  std::vector<std::string> log() const;
  // Address requests sent to the cloud and not answered yet.
  size_t pendingAllocations() const;
  // Called with each completion report as it arrives (on the reporting thread).
  std::function<void(const Completed&)> onCompleted;
  // Closes each device's pairing record as success when its report arrives, as the manager does once the
  // cloud registration is through.
  bool closePairingRecords = true;

  void activatorDidFinishProxyedDevice(VanyxSmartSIGMeshActivator&, const VanyxSIGMeshDeviceInfoPtr& device,
                                       const std::string& devKey, const std::string& version,
                                       const std::string& productIdentifier, const std::string& companyId,
                                       const std::string& venderId, bool isFK, const Value& extra) override;
  void activatorDidFailedToActiveDevice(VanyxSmartSIGMeshActivator&, const VanyxSIGMeshDeviceInfoPtr& device,
                                        const VanyxError& error) override;
  std::optional<std::vector<uint64_t>> listOfCustomModelIdOfActivator(VanyxSmartSIGMeshActivator&) override;
  bool registCustomCodeForFetchNodeIdsNumber(int64_t count, VanyxSIGMeshNodeIdsBlock completion) override;
  bool registCustomCodeWhenProxyedCompletionForSpecialNode(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                           const Bytes& productIdentifier,
                                                           const std::string& productType,
                                                           VanyxSIGMeshRegistCompletion completion) override;

 private:
  void allocate(int64_t count, int attempt, VanyxSIGMeshNodeIdsBlock completion);
  void answered(int64_t count, int attempt, const std::shared_ptr<VanyxSIGMeshNodeIdsBlock>& completion,
                const Value& answer);

  const std::string meshId_;
  mutable std::mutex mutex_;
  std::set<uint32_t> used_;
  std::optional<VanyxError> specialError_;
  std::optional<std::vector<uint64_t>> customModelIds_;
  std::vector<Completed> completed_;
  std::vector<Failed> failed_;
  std::vector<int64_t> requests_;
  std::vector<int64_t> given_;
  std::vector<std::string> special_;
  std::vector<std::string> log_;
  size_t pending_ = 0;
};

}  // namespace vanyx::testbed
