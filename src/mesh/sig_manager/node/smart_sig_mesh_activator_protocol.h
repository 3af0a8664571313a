// How the SIG mesh pairing front and its sub-activators (standard, quick, beacon mesh) meet: what every
// sub-activator offers the front, and what the front answers them. The front is the sub-activators' only
// delegate; it passes their per-device results on to the SIG mesh manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class MeshStateManager;
class ProvisionedMeshNode;
struct VanyxSmartSIGMeshDiscoverDeviceInfo;
class VanyxSmartSIGMeshSubActivatorDelegate;

using VanyxSIGMeshDeviceInfoPtr = std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>;
// Node addresses allocated for a sub-activator, or the error of the allocation.
using VanyxSIGMeshNodeIdsBlock =
    std::function<void(const std::vector<int64_t>& nodeIds, const std::optional<VanyxError>& error)>;
// The outcome of a special device's registration: none for success.
using VanyxSIGMeshRegistCompletion = std::function<void(const std::optional<VanyxError>& error)>;

// The error each unfinished device of a run the app stopped fails with (`stopActiveDevice`,
// `stopSerachDevice`): the cancel error of the radio pairing roads, "com.ble.www" 100
// "VANYX_BLE_CONFIG_CANCEL", as a stopped BLE or beacon pairing ends. A step's own time-out keeps its code.
VanyxError vanyxsdk_sigMeshPairingStoppedError();

// What every sub-activator offers the front.
class VanyxSmartSIGMeshActivatorProtocol {
 public:
  virtual ~VanyxSmartSIGMeshActivatorProtocol() = default;
  // Replaces the queue with a non-empty list; an empty list leaves it as it is.
  virtual void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) = 0;
  // Appends one record; none is ignored.
  virtual void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) = 0;
  // The records not yet handled (a copy).
  virtual std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const = 0;
  virtual void startActivator() = 0;
  virtual void stopActivator() = 0;
  virtual std::shared_ptr<MeshStateManager> meshState() const = 0;
  virtual void setMeshState(std::shared_ptr<MeshStateManager> state) = 0;
  virtual bool isRunning() const = 0;
  virtual void setIsRunning(bool running) = 0;
  virtual std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate) = 0;
  // The devices still waiting, for activators that count them (the quick one); none otherwise.
  virtual std::optional<int64_t> unactivedDevCount() const { return std::nullopt; }
  // The configured node of the device the activator worked on last, or none.
  virtual std::shared_ptr<ProvisionedMeshNode> provisionedMeshNode() const { return nullptr; }
};

// The beacon-mesh activator's own operations, driven by the front on separate calls.
class VanyxSmartBeaconMeshActivatorProtocol : public VanyxSmartSIGMeshActivatorProtocol {
 public:
  // Builds one pairing task per record from its advertised frame and peripheral.
  virtual void prepareNodeAndPairKey(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) = 0;
  // One pairing result reported by the mesh.
  virtual void beaconMeshComplete(const Value& result) = 0;
  // How many node addresses its current request needs.
  virtual int64_t allocNodeNum() const = 0;
};

// What the front answers its sub-activators. Calls may come off the main queue.
class VanyxSmartSIGMeshSubActivatorDelegate {
 public:
  virtual ~VanyxSmartSIGMeshSubActivatorDelegate() = default;
  // One device paired and configured: its device key, product and company ids as hex text, the version
  // text, the vendor id ("01" or "02"), the FK flag and the extra dictionary ("meshCategoryExt").
  virtual void activatorDidCompleteDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                          const VanyxSIGMeshDeviceInfoPtr& device, const std::string& devKey,
                                          const std::string& version, const std::string& productIdentifier,
                                          const std::string& companyId, const std::string& venderId, bool isFK,
                                          const Value& extra) = 0;
  // The list is done; the node is the last one kept as proxy, or none.
  virtual void activatorDidFinishAllDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                           const std::shared_ptr<ProvisionedMeshNode>& lastProxyedNode) = 0;
  virtual void activatorDidFailToActivateDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                                const VanyxSIGMeshDeviceInfoPtr& device, const VanyxError& error) = 0;
  virtual std::optional<std::vector<uint64_t>> listOfCustomModelIdOfActivator(
      VanyxSmartSIGMeshActivatorProtocol& activator) = 0;
  virtual void activatorDidFinishAllBeaconMeshDevice(VanyxSmartSIGMeshActivatorProtocol& activator) = 0;
  // Registers a device of a special product type once it is configured; the completion is called once.
  virtual void registCustomCodeWhenProxyedCompletionForSpecialNode(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                                   const Bytes& productIdentifier,
                                                                   const std::string& productType,
                                                                   VanyxSIGMeshRegistCompletion completion) = 0;
  virtual void aNodeHandleAddGroupData(ProvisionedMeshNode& node, const Bytes& data) = 0;
  // Allocates node addresses for the requesting sub-activator; the block is called once.
  virtual void activatorRegistDeviceWithNodeIdsBlock(VanyxSmartSIGMeshActivatorProtocol& activator,
                                                     VanyxSIGMeshNodeIdsBlock block) = 0;
};

}  // namespace vanyx
