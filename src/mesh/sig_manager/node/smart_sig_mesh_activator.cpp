#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"

#include <algorithm>

#include "ble/frame/ble_device_error.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_standard_activator.h"

namespace vanyx {
namespace {

constexpr std::string_view kFrontLog = kVanyxSmartBLEMeshKitLogModule;
constexpr int64_t kFrontQuickAddressBatch = 5;

struct FrontFactoryTable {
  std::mutex mutex;
  VanyxSmartSIGMeshActivatorFactories factories;
};
FrontFactoryTable& frontFactoryTable() {
  static NeverDestroyed<FrontFactoryTable> table;
  return *table;
}

}  // namespace

VanyxError vanyxsdk_sigMeshPairingStoppedError() {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConfigCancel, "VANYX_BLE_CONFIG_CANCEL");
}

void vanyxsdk_setSIGMeshActivatorFactories(VanyxSmartSIGMeshActivatorFactories factories) {
  auto& table = frontFactoryTable();
  std::lock_guard lock(table.mutex);
  table.factories = std::move(factories);
}

VanyxSmartSIGMeshActivatorFactories vanyxsdk_sigMeshActivatorFactories() {
  auto& table = frontFactoryTable();
  std::lock_guard lock(table.mutex);
  return table.factories;
}

std::shared_ptr<VanyxSmartSIGMeshActivator> VanyxSmartSIGMeshActivator::create() {
  return std::shared_ptr<VanyxSmartSIGMeshActivator>(new VanyxSmartSIGMeshActivator());
}

VanyxSmartSIGMeshActivator::~VanyxSmartSIGMeshActivator() = default;

// ---- properties and sub-activators ----

std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshActivator::activeNode() const {
  std::lock_guard lock(mutex_);
  return activeNode_;
}
std::shared_ptr<MeshStateManager> VanyxSmartSIGMeshActivator::meshState() const {
  std::lock_guard lock(mutex_);
  return meshState_;
}
void VanyxSmartSIGMeshActivator::setMeshState(std::shared_ptr<MeshStateManager> state) {
  std::lock_guard lock(mutex_);
  meshState_ = std::move(state);
}
std::shared_ptr<VanyxSmartSIGMeshActivatorDelegate> VanyxSmartSIGMeshActivator::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void VanyxSmartSIGMeshActivator::setDelegate(std::weak_ptr<VanyxSmartSIGMeshActivatorDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VanyxSmartSIGMeshStandardActivator> VanyxSmartSIGMeshActivator::standardActivator() {
  std::lock_guard lock(mutex_);
  if (!standardActivator_) {
    standardActivator_ = VanyxSmartSIGMeshStandardActivator::create();
    standardActivator_->setDelegate(weak_from_this());
    standardActivator_->setMeshState(meshState_);
  }
  return standardActivator_;
}

namespace {

// An engine that another part of the SDK provides: made on first use by its factory, when one is installed.
template <typename Engine, typename Factory, typename Delegate, typename State>
std::shared_ptr<Engine> engineMadeOnce(std::shared_ptr<Engine>& slot, const Factory& factory, const Delegate& delegate,
                                       const State& state) {
  if (!slot && factory) {
    slot = factory();
    if (slot) {
      slot->setDelegate(delegate);
      slot->setMeshState(state);
    }
  }
  return slot;
}

}  // namespace

std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> VanyxSmartSIGMeshActivator::quickActivator() {
  auto factory = vanyxsdk_sigMeshActivatorFactories().quickActivator;
  std::lock_guard lock(mutex_);
  return engineMadeOnce(quickActivator_, factory, weak_from_this(), meshState_);
}

std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol> VanyxSmartSIGMeshActivator::beaconActivator() {
  auto factory = vanyxsdk_sigMeshActivatorFactories().beaconActivator;
  std::lock_guard lock(mutex_);
  return engineMadeOnce(beaconActivator_, factory, weak_from_this(), meshState_);
}

bool VanyxSmartSIGMeshActivator::isRunning() const {
  std::shared_ptr<VanyxSmartSIGMeshStandardActivator> standard;
  std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> quick;
  {
    std::lock_guard lock(mutex_);
    standard = standardActivator_;
    quick = quickActivator_;
  }
  return (standard && standard->isRunning()) || (quick && quick->isRunning());
}

// ---- runs ----

bool VanyxSmartSIGMeshActivator::mayStart() {
  auto state = meshState();
  if (!state || !state->checkMeshIntegrity()) {
    VANYX_LOGW(kFrontLog, "Mesh info losed, Please use `configSIGMesh` set first.");
    return false;
  }
  if (isRunning()) {
    VANYX_LOGW(kFrontLog, "Mesh activator is Running. Please == ");
    return false;
  }
  return true;
}

void VanyxSmartSIGMeshActivator::startActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  if (!mayStart()) return;
  std::vector<VanyxSIGMeshDeviceInfoPtr> standardList, quickList;
  for (const auto& device : list) {
    if (!device) continue;
    if (device->activatorType == 0) standardList.push_back(device);
    if (device->activatorType == 1) quickList.push_back(device);
  }
  auto standard = standardActivator();
  auto quick = quickActivator();
  standard->addDevList(standardList);
  if (quick) {
    quick->addDevList(quickList);
  } else if (!quickList.empty()) {
    VANYX_LOGW(kFrontLog, "[ACTIVATOR]: no quick activator, {} quick devices left unpaired", quickList.size());
  }
  if (quick && !quick->devList().empty()) {
    VANYX_LOGI(kFrontLog, "[ACTIVATOR]: now start quick activator");
    quick->startActivator();
    return;
  }
  VANYX_LOGI(kFrontLog, "[ACTIVATOR]: now start standard activator");
  standard->startActivator();
}

void VanyxSmartSIGMeshActivator::startBeaconActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  if (!mayStart()) return;
  auto beacon = beaconActivator();
  if (!beacon) {
    VANYX_LOGW(kFrontLog, "[ACTIVATOR]: no beacon mesh activator");
    return;
  }
  beacon->addDevList(list);
  beacon->startActivator();
}

void VanyxSmartSIGMeshActivator::prepareBeaconActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  if (auto beacon = beaconActivator()) beacon->prepareNodeAndPairKey(list);
}

void VanyxSmartSIGMeshActivator::appendNewBeaconDevice(VanyxSIGMeshDeviceInfoPtr device) {
  if (auto beacon = beaconActivator()) beacon->addDeviceInfo(std::move(device));
}

void VanyxSmartSIGMeshActivator::devicePaired(const Value& result) {
  if (auto beacon = beaconActivator()) beacon->beaconMeshComplete(result);
}

void VanyxSmartSIGMeshActivator::stopActiveDevice() {
  std::shared_ptr<VanyxSmartSIGMeshStandardActivator> standard;
  std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> quick;
  std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol> beacon;
  {
    std::lock_guard lock(mutex_);
    standard = standardActivator_;
    quick = quickActivator_;
    beacon = beaconActivator_;
  }
  if (standard) standard->stopActivator();
  if (quick) quick->stopActivator();
  if (beacon) beacon->stopActivator();
}

void VanyxSmartSIGMeshActivator::pushProxyedNodeToList(const std::shared_ptr<ProvisionedMeshNode>& node) {
  standardActivator()->pushProxyedNodeToList(node);
}

std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshActivator::popProxyedNode() {
  return standardActivator()->popProxyedNodeFromList();
}

// ---- the sub-activators' requests and reports ----

void VanyxSmartSIGMeshActivator::activatorDidCompleteDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                                            const VanyxSIGMeshDeviceInfoPtr& device,
                                                            const std::string& devKey, const std::string& version,
                                                            const std::string& productIdentifier,
                                                            const std::string& companyId, const std::string& venderId,
                                                            bool isFK, const Value& extra) {
  if (device && device->peripheral && device->peripheral->isConnected()) {
    const bool quickRoad = device->activatorType == 1 || device->activatorType == 2;
    std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> road;
    if (quickRoad) {
      road = quickActivator();
    } else {
      road = standardActivator();
    }
    auto node = road ? road->provisionedMeshNode() : activator.provisionedMeshNode();
    std::lock_guard lock(mutex_);
    activeNode_ = node;
  }
  if (auto d = delegate())
    d->activatorDidFinishProxyedDevice(*this, device, devKey, version, productIdentifier, companyId, venderId, isFK,
                                       extra);
}

void VanyxSmartSIGMeshActivator::activatorDidFinishAllDevice(VanyxSmartSIGMeshActivatorProtocol& activator,
                                                             const std::shared_ptr<ProvisionedMeshNode>&) {
  std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> quick;
  std::shared_ptr<VanyxSmartSIGMeshStandardActivator> standard;
  {
    std::lock_guard lock(mutex_);
    quick = quickActivator_;
    standard = standardActivator_;
  }
  // Only the quick batch's end moves on, to the standard list; the standard end stays here (the manager
  // reads activeNode and popProxyedNode).
  if (!quick || &activator != quick.get() || !standard || standard->devList().empty()) return;
  VANYX_LOGI(kFrontLog, "[ACTIVATOR]: now start standard activator");
  if (auto node = quick->provisionedMeshNode()) node->nodeShouldDisconnect();
  standard->startActivator();
}

void VanyxSmartSIGMeshActivator::activatorDidFailToActivateDevice(VanyxSmartSIGMeshActivatorProtocol&,
                                                                  const VanyxSIGMeshDeviceInfoPtr& device,
                                                                  const VanyxError& error) {
  if (auto d = delegate()) d->activatorDidFailedToActiveDevice(*this, device, error);
}

std::optional<std::vector<uint64_t>> VanyxSmartSIGMeshActivator::listOfCustomModelIdOfActivator(
    VanyxSmartSIGMeshActivatorProtocol&) {
  auto d = delegate();
  return d ? d->listOfCustomModelIdOfActivator(*this) : std::nullopt;
}

void VanyxSmartSIGMeshActivator::activatorDidFinishAllBeaconMeshDevice(VanyxSmartSIGMeshActivatorProtocol&) {
  if (auto d = delegate()) d->didFinishAllBeaconActivate();
}

void VanyxSmartSIGMeshActivator::registCustomCodeWhenProxyedCompletionForSpecialNode(
    const std::shared_ptr<ProvisionedMeshNode>& node, const Bytes& productIdentifier, const std::string& productType,
    VanyxSIGMeshRegistCompletion completion) {
  auto d = delegate();
  auto shared = std::make_shared<VanyxSIGMeshRegistCompletion>(std::move(completion));
  // A manager that cannot register leaves the device as an ordinary one.
  if (!d || !d->registCustomCodeWhenProxyedCompletionForSpecialNode(
                node, productIdentifier, productType,
                [shared](const std::optional<VanyxError>& error) { (*shared)(error); })) {
    (*shared)(std::nullopt);
  }
}

void VanyxSmartSIGMeshActivator::aNodeHandleAddGroupData(ProvisionedMeshNode& node, const Bytes& data) {
  if (auto d = delegate()) d->aNodeHandleAddGroupData(node, data);
}

void VanyxSmartSIGMeshActivator::activatorRegistDeviceWithNodeIdsBlock(VanyxSmartSIGMeshActivatorProtocol& activator,
                                                                       VanyxSIGMeshNodeIdsBlock block) {
  std::shared_ptr<VanyxSmartSIGMeshStandardActivator> standard;
  std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> quick;
  std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol> beacon;
  {
    std::lock_guard lock(mutex_);
    standard = standardActivator_;
    quick = quickActivator_;
    beacon = beaconActivator_;
  }
  int64_t count = 0;
  if (quick && &activator == quick.get()) {
    count = std::min<int64_t>(activator.unactivedDevCount().value_or(0), kFrontQuickAddressBatch);
  } else if (standard && &activator == standard.get()) {
    count = 1;
  } else if (beacon && &activator == static_cast<VanyxSmartSIGMeshActivatorProtocol*>(beacon.get())) {
    count = beacon->allocNodeNum();
  }
  auto shared = std::make_shared<VanyxSIGMeshNodeIdsBlock>(std::move(block));
  auto d = delegate();
  // Without a manager to ask, the request fails at once rather than leaving the device waiting.
  if (!d || !d->registCustomCodeForFetchNodeIdsNumber(
                count, [shared](const std::vector<int64_t>& ids, const std::optional<VanyxError>& error) {
                  (*shared)(ids, error);
                })) {
    (*shared)({}, VanyxError(std::string(kVanyxMeshKitErrorDomain), -1, "no node address provider"));
  }
}

}  // namespace vanyx
