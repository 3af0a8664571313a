/*
 * Keeps the state of one SIG mesh network and ties together its collaborators: the proxy nodes
 * that carry messages, the search, the pairing activator, the firmware updater and the device
 * cache. Managers come from create(), which subscribes them to notifications and to the session
 * end. setSigMesh then supplies mesh id, keys and IV index. Radio loss, logout and going offline
 * each tear down a different part of this state. mutex_ guards the fields; disconnecting and
 * posting notifications happen after it is released, because they can lead back into the manager.
 */
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

#include <fmt/format.h>

#include "ble/platform/agent.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/ble_peripheral.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/ota/sig_mesh_manager_ota.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/session_end.h"

namespace vanyx {

// The mesh state gets its id here but no keys; those come with setSigMesh. Observers cannot be
// added yet, since weak_from_this is empty until a shared_ptr owns the object.
VanyxSmartSIGMeshManager::VanyxSmartSIGMeshManager(std::string meshId)
    : meshId_(std::move(meshId)), meshState_(MeshStateManager::create()) {
  meshState_->setMeshId(meshId_);
}

// Without the removal the action would stay registered after the manager is gone. It holds a weak
// pointer, so if it runs during destruction it finds nothing to lock and does nothing.
VanyxSmartSIGMeshManager::~VanyxSmartSIGMeshManager() { vanyxsdk_removeSessionEndAction(sessionEndToken_); }

// Managers must be built here: a bare make_shared would give one that hears no notifications and
// does not end its pairing at session end.
std::shared_ptr<VanyxSmartSIGMeshManager> VanyxSmartSIGMeshManager::create(std::string meshId) {
  auto manager = std::make_shared<VanyxSmartSIGMeshManager>(std::move(meshId));
  manager->observeNotifications();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = manager;
  manager->sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    if (auto self = weak.lock()) self->endPairingAtSessionEnd();
  });
  return manager;
}

namespace {

struct SigManagerShared {
  std::mutex mutex;
  std::shared_ptr<VanyxSmartSIGMeshManager> instance;
};
SigManagerShared& sigManagerShared() {
  static NeverDestroyed<SigManagerShared> shared;
  return *shared;
}

}  // namespace

const std::shared_ptr<VanyxSmartSIGMeshManager>& VanyxSmartSIGMeshManager::sharedInstance() {
  auto& shared = sigManagerShared();
  std::lock_guard lock(shared.mutex);
  // The shared manager starts with an empty mesh id, so its device list stays empty until
  // setSigMesh brings a model with an id.
  if (!shared.instance) shared.instance = create(std::string());
  return shared.instance;
}

void VanyxSmartSIGMeshManager::resetSharedInstanceForTesting() {
  std::shared_ptr<VanyxSmartSIGMeshManager> old;
  {
    auto& shared = sigManagerShared();
    std::lock_guard lock(shared.mutex);
    // The replacement is installed under the lock but the old manager goes offline after its
    // release, so a sharedInstance call during that teardown gets the new manager without waiting
    // for it.
    old = std::exchange(shared.instance, create(std::string()));
  }
  if (old) old->offlineSIGMeshNetwork();
}

// The manager stores the tokens while the center stores the callbacks, so a strong capture would
// keep the manager alive through its own observers. Each callback therefore locks a weak pointer
// and does nothing once the manager is gone.
void VanyxSmartSIGMeshManager::observeNotifications() {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto& center = NotificationCenter::defaultCenter();
  std::vector<ObserverToken> tokens;
  tokens.push_back(center.addObserver(std::string(kNotificationDeviceOnlineUpdate), [weak](const Notification& n) {
    if (auto self = weak.lock()) self->deviceOnOffStateUpdate(n);
  }));
  tokens.push_back(
      center.addObserver(std::string(kNotificationAppExtendedProtocolMessage), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->mqttMessageResponse(n);
      }));
  // Both data-point notifications lead to the same handler.
  for (std::string_view name : {kNotificationMeshDeviceDpsChange, kNotificationDeviceDpsUpdate}) {
    tokens.push_back(center.addObserver(std::string(name), [weak](const Notification& n) {
      if (auto self = weak.lock()) self->meshDeviceDpsChange(n);
    }));
  }
  std::lock_guard lock(mutex_);
  observers_ = std::move(tokens);
}

std::string VanyxSmartSIGMeshManager::meshId() const {
  std::lock_guard lock(mutex_);
  return meshId_;
}

std::shared_ptr<MeshNodeWriter> VanyxSmartSIGMeshManager::quickNode() const {
  std::lock_guard lock(mutex_);
  return quickNode_;
}

void VanyxSmartSIGMeshManager::setQuickNode(std::shared_ptr<MeshNodeWriter> node) {
  std::lock_guard lock(mutex_);
  quickNode_ = std::move(node);
}

// Lists the cached devices of this mesh with type 12; type 11 sub-devices are left out, and so
// they are not found by the node id lookups below. An empty mesh id returns early, as it would
// otherwise match devices that have no mesh.
std::vector<VanyxDeviceModelPtr> VanyxSmartSIGMeshManager::getCurrentSigMeshDeviceList() const {
  std::vector<VanyxDeviceModelPtr> list;
  const std::string mesh = meshId();
  if (mesh.empty()) return list;
  for (auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (device && device->meshId() == mesh && device->deviceType() == 12) list.push_back(std::move(device));
  }
  return list;
}

VanyxDeviceModelPtr VanyxSmartSIGMeshManager::getDeviceModelFromNodeId(const std::string& nodeId) const {
  // Both sides go through sigMeshNodeId, so ids are compared in one form. An id it rejects returns
  // here; otherwise an empty result would equal that of a device with an equally unusable node id.
  const auto wanted = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  if (!wanted) return nullptr;
  for (auto& device : getCurrentSigMeshDeviceList()) {
    if (VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) == wanted) return device;
  }
  return nullptr;
}

// The completion runs synchronously and only on a hit; a caller that must react to an unknown node
// has to use the overload that returns the device.
void VanyxSmartSIGMeshManager::getDeviceModelFromNodeId(
    const std::string& nodeId, const std::function<void(const VanyxDeviceModelPtr&)>& completion) const {
  if (!completion) return;
  if (auto device = getDeviceModelFromNodeId(nodeId)) completion(device);
}

std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshManager::proxyNode() const {
  std::lock_guard lock(mutex_);
  return proxyNode_;
}
void VanyxSmartSIGMeshManager::setProxyNode(std::shared_ptr<ProvisionedMeshNode> node) {
  std::lock_guard lock(mutex_);
  proxyNode_ = std::move(node);
}
std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshManager::lowPowerProxyNode() const {
  std::lock_guard lock(mutex_);
  return lowPowerProxyNode_;
}
void VanyxSmartSIGMeshManager::setLowPowerProxyNode(std::shared_ptr<ProvisionedMeshNode> node) {
  std::lock_guard lock(mutex_);
  lowPowerProxyNode_ = std::move(node);
}
std::string VanyxSmartSIGMeshManager::lowPowerNodeId() const {
  std::lock_guard lock(mutex_);
  return lowPowerNodeId_;
}
void VanyxSmartSIGMeshManager::setLowPowerNodeId(std::string nodeId) {
  std::lock_guard lock(mutex_);
  lowPowerNodeId_ = std::move(nodeId);
}
bool VanyxSmartSIGMeshManager::isLogin() const {
  std::lock_guard lock(mutex_);
  return isLogin_;
}
void VanyxSmartSIGMeshManager::setIsLogin(bool v) {
  std::lock_guard lock(mutex_);
  isLogin_ = v;
}


namespace {

constexpr uint64_t kSigManagerDeviceTypeSIGMesh = 12;


// Parses the node id as hexadecimal, so "001A" gives 26. An unusable id gives 0x10000, one above
// the largest 16-bit address, which callers can tell from a real one.
uint32_t sigManagerAddress(const std::string& nodeId) {
  const auto id = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  return id ? static_cast<uint32_t>(std::stoul(*id, nullptr, 16)) : 0x10000;
}

}  // namespace

std::shared_ptr<VanyxSmartSIGMeshManagerDelegate> VanyxSmartSIGMeshManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void VanyxSmartSIGMeshManager::setDelegate(std::weak_ptr<VanyxSmartSIGMeshManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VanyxSmartBleMesh> VanyxSmartSIGMeshManager::sigMesh() const {
  std::lock_guard lock(mutex_);
  return sigMesh_;
}

// A null mesh, or one without a model, replaces the mesh object but leaves the mesh id, keys and
// IV index of the previous one in place. The model is looked up before the lock is taken.
void VanyxSmartSIGMeshManager::setSigMesh(std::shared_ptr<VanyxSmartBleMesh> mesh) {
  auto model = mesh ? vanyxSIGMeshObjects()->meshModel(*mesh) : nullptr;
  {
    std::lock_guard lock(mutex_);
    sigMesh_ = std::move(mesh);
    // An empty id in the model does not erase the known one; the same rule holds for the mesh
    // state below.
    if (model && !model->meshId().empty()) meshId_ = model->meshId();
  }
  if (!model) return;
  meshState_->setNetKey(vanyxsdk_dataFromHexString(model->netKey()));
  meshState_->setAppKeys({{"VanyxAppKey", vanyxsdk_dataFromHexString(model->appKey())}});
  if (!model->meshId().empty()) meshState_->setMeshId(model->meshId());
  // A negative index counts as not known and keeps the current one. Others are padded to eight hex
  // digits, so that the state gets four bytes: 5 becomes 00000005.
  if (model->ivIndex() >= 0) {
    const auto hex = VanyxSmartMeshUtils::addZeroToFront(
        VanyxSmartMeshUtils::ToHex(static_cast<uint32_t>(model->ivIndex())), 8);
    if (hex) meshState_->setIvIndex(vanyxsdk_dataFromHexString(*hex));
  }
}

std::vector<Bytes> VanyxSmartSIGMeshManager::nodeIds() const {
  std::lock_guard lock(mutex_);
  return nodeIds_;
}
void VanyxSmartSIGMeshManager::setNodeIds(std::vector<Bytes> nodeIds) {
  std::lock_guard lock(mutex_);
  nodeIds_ = std::move(nodeIds);
}
bool VanyxSmartSIGMeshManager::isScanning() const {
  std::lock_guard lock(mutex_);
  return isScanning_;
}
void VanyxSmartSIGMeshManager::setIsScanning(bool v) {
  std::lock_guard lock(mutex_);
  isScanning_ = v;
}

bool VanyxSmartSIGMeshManager::isPoweredOn() const {
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  return agent && agent->isPoweredOn();
}

// Created on first use under the lock, so concurrent callers get the same object. It receives a
// weak pointer, which avoids an ownership cycle with the manager.
std::shared_ptr<VanyxSIGMeshNodeOnlineManager> VanyxSmartSIGMeshManager::onlineManager() {
  std::lock_guard lock(mutex_);
  if (!onlineManager_) onlineManager_ = std::make_shared<VanyxSIGMeshNodeOnlineManager>(weak_from_this());
  return onlineManager_;
}

std::shared_ptr<VanyxMeshLogEventService> VanyxSmartSIGMeshManager::groupEventService() {
  std::lock_guard lock(mutex_);
  if (!groupEventService_) groupEventService_ = std::make_shared<VanyxMeshLogEventService>();
  return groupEventService_;
}

std::string VanyxSmartSIGMeshManager::otaTargetNodeId() const {
  std::lock_guard lock(mutex_);
  return otaTargetNodeId_;
}
void VanyxSmartSIGMeshManager::setOtaTargetNodeId(std::string nodeId) {
  std::lock_guard lock(mutex_);
  otaTargetNodeId_ = std::move(nodeId);
}
// Returns a copy, so the caller can run the block without holding the lock even if it is replaced
// meanwhile.
std::function<void(bool)> VanyxSmartSIGMeshManager::isConnectOTAAddress() const {
  std::lock_guard lock(mutex_);
  return isConnectOTAAddress_;
}
void VanyxSmartSIGMeshManager::setIsConnectOTAAddress(std::function<void(bool)> block) {
  std::lock_guard lock(mutex_);
  isConnectOTAAddress_ = std::move(block);
}

// Picks the proxy that carries messages for a node: the low-power proxy if it is connected and the
// address belongs to it, otherwise the main proxy, which may be null.
std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshManager::getSessionProxyNodeByNodeId(
    const std::string& nodeId) const {
  std::lock_guard lock(mutex_);
  if (lowPowerProxyNode_ && lowPowerProxyNode_->isConnected()) {
    const uint32_t wanted = sigManagerAddress(nodeId);
    // Clearing the low three bits maps an address to the start of its block of eight: 0x0013
    // becomes 0x0010, so a proxy at 0x0010 serves 0x0010 to 0x0017. The range test comes first
    // because 0x10000 would be masked to 0 and could match a proxy at address 0.
    if (wanted <= 0xFFFF && sigManagerAddress(lowPowerProxyNode_->nodeId()) == (wanted & 0xFFF8))
      return lowPowerProxyNode_;
  }
  return proxyNode_;
}

// Takes a two-byte address and ignores other lengths. Without a proxy the request is logged and
// dropped, not queued, so the caller gets no sign of it.
void VanyxSmartSIGMeshManager::getOnoffStateWithDestinationAddress(const Bytes& address) {
  if (address.size() != 2) return;
  auto node = getSessionProxyNodeByNodeId(vanyxsdk_hexString(address));
  if (!node) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "no proxy node for OnOff Get to {}", vanyxsdk_hexString(address));
    return;
  }
  node->createSessionWithDestinationAddress(address, VanyxSIGMeshCommondModel::initWithOpCode(0x8201, {}, false));
}

// Stops the search, marks the type 12 devices offline and then drops the proxy connection. The
// flags and the cache change at once, while the proxy pointer is cleared only when the disconnect
// has ended. The low-power proxy is not touched.
void VanyxSmartSIGMeshManager::offlineSIGMeshNetwork() {
  setIsScanning(false);
  VanyxSmartSIGMeshSearch::sharedInstance().stopSearch();
  setIsConnecting(false);
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(meshId(), kSigManagerDeviceTypeSIGMesh);
  setIsLogin(false);
  std::shared_ptr<VanyxSIGMeshNodeOnlineManager> online;
  {
    std::lock_guard lock(mutex_);
    // The field is read directly because onlineManager() would create an object merely to stop its
    // timers.
    online = onlineManager_;
  }
  if (online) online->invalidteAllTimer();
  auto node = proxyNode();
  if (!node) return;  // the proxy, the pairing front and the scanner stay as they are
  auto agent = node->agent();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto cleared = [weak, node] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    // A new proxy may have been set while the disconnect was running; the comparison keeps it. The
    // activator and search pointers are dropped in either case and are fetched again on next use.
    if (self->proxyNode_ == node) self->proxyNode_.reset();
    self->sigActivator_.reset();
    self->sigSearch_ = nullptr;
  };
  // With nothing to disconnect no callback would come, so the cleanup runs directly.
  if (!agent || !node->peripheral()) {
    cleared();
    return;
  }
  agent->disconnectPeripheral(
      node->peripheral(),
      [cleared](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) { cleared(); }, 2.0);
}

// ---- Collaborators --------------------------------------------------------------------------------------

namespace {

std::mutex& sigManagerAdvertiserMutex() {
  static NeverDestroyed<std::mutex> mutex;
  return *mutex;
}
VanyxSIGMeshSubPackageAdvertiserMaker& sigManagerAdvertiserMaker() {
  static NeverDestroyed<VanyxSIGMeshSubPackageAdvertiserMaker> maker;
  return *maker;
}

}  // namespace

// The maker is shared by all managers. A manager that has already made its advertiser keeps it; a
// new maker affects those that have none yet.
void vanyxsdk_setSIGMeshSubPackageAdvertiserMaker(VanyxSIGMeshSubPackageAdvertiserMaker maker) {
  std::lock_guard lock(sigManagerAdvertiserMutex());
  sigManagerAdvertiserMaker() = std::move(maker);
}

bool VanyxSmartSIGMeshManager::bleCapabilityDisabled() {
  // The one place that reads the shared mesh object's switch keeping the SIG mesh code off the radio.
  return vanyxSIGMeshObjects()->bleCapabilityDisabled();
}

// The switch is read on each call, so turning it on also withholds a search that was already
// stored. The pointer refers to the shared search object and must not be deleted.
VanyxSmartSIGMeshSearch* VanyxSmartSIGMeshManager::sigSearch() {
  if (bleCapabilityDisabled()) return nullptr;
  std::lock_guard lock(mutex_);
  if (!sigSearch_) sigSearch_ = &VanyxSmartSIGMeshSearch::sharedInstance();
  return sigSearch_;
}

// Each call registers this manager as a delegate of the agent before returning it, so fetching the
// agent is not a plain read. Null when the radio switch is on or the search has no agent.
std::shared_ptr<VanyxBLEAgent> VanyxSmartSIGMeshManager::agent() {
  auto* search = sigSearch();
  if (!search) return nullptr;
  auto agent = search->agent();
  if (agent) agent->addDelegate(shared_from_this());
  return agent;
}

// The activator shares this manager's mesh state, so keys set later through setSigMesh reach it
// too. It is set up while mutex_ is held, so its setters must not wait for anything that needs
// this lock.
std::shared_ptr<VanyxSmartSIGMeshActivator> VanyxSmartSIGMeshManager::sigActivator() {
  std::lock_guard lock(mutex_);
  if (!sigActivator_) {
    sigActivator_ = VanyxSmartSIGMeshActivator::create();
    sigActivator_->setMeshState(meshState_);
    sigActivator_->setDelegate(std::static_pointer_cast<VanyxSmartSIGMeshActivatorDelegate>(shared_from_this()));
  }
  return sigActivator_;
}

void VanyxSmartSIGMeshManager::setSigActivator(std::shared_ptr<VanyxSmartSIGMeshActivator> activator) {
  std::lock_guard lock(mutex_);
  sigActivator_ = std::move(activator);
}

// The maker is copied out first, so its lock and mutex_ are never held together. Without a maker
// the result is null and the next call tries again.
std::shared_ptr<VanyxSIGMeshSubPackageAdvertiser> VanyxSmartSIGMeshManager::advertiseManager() {
  VanyxSIGMeshSubPackageAdvertiserMaker maker;
  {
    std::lock_guard lock(sigManagerAdvertiserMutex());
    maker = sigManagerAdvertiserMaker();
  }
  std::lock_guard lock(mutex_);
  if (!advertiseManager_ && maker) advertiseManager_ = maker();
  return advertiseManager_;
}

// Asked from the configuration each time, so a changed implementation takes effect on the next
// call.
std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> VanyxSmartSIGMeshManager::groupImpl() const {
  return VanyxSmartSIGMeshConfig::sharedInstance().groupImpl();
}

std::shared_ptr<VanyxSIGMeshConfigModel> VanyxSmartSIGMeshManager::configModel() const {
  std::lock_guard lock(mutex_);
  return configModel_;
}
void VanyxSmartSIGMeshManager::setConfig(std::shared_ptr<VanyxSIGMeshConfigModel> config) {
  std::lock_guard lock(mutex_);
  configModel_ = std::move(config);
}
uint64_t VanyxSmartSIGMeshManager::scanType() const {
  std::lock_guard lock(mutex_);
  return scanType_;
}
void VanyxSmartSIGMeshManager::setScanType(uint64_t scanType) {
  std::lock_guard lock(mutex_);
  scanType_ = scanType;
}
bool VanyxSmartSIGMeshManager::isConnecting() const {
  std::lock_guard lock(mutex_);
  return isConnecting_;
}
void VanyxSmartSIGMeshManager::setIsConnecting(bool v) {
  std::lock_guard lock(mutex_);
  isConnecting_ = v;
}
bool VanyxSmartSIGMeshManager::isLowPowerOTA() const {
  std::lock_guard lock(mutex_);
  return isLowPowerOTA_;
}
void VanyxSmartSIGMeshManager::setIsLowPowerOTA(bool v) {
  std::lock_guard lock(mutex_);
  isLowPowerOTA_ = v;
}

bool VanyxSmartSIGMeshManager::isLowPowerNode(const VanyxSmartDeviceModel& device) {
  return VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(device.pcc());
}

// Returns a snapshot of the map; changing it does not affect the manager. Entries are changed with
// setCallBackInfo, where a null callback removes the node's entry.
std::map<std::string, std::shared_ptr<VanyxSmartMeshConfigCallback>> VanyxSmartSIGMeshManager::callBackInfo() const {
  std::lock_guard lock(mutex_);
  return callBackInfo_;
}
void VanyxSmartSIGMeshManager::setCallBackInfo(const std::string& nodeId,
                                               std::shared_ptr<VanyxSmartMeshConfigCallback> callback) {
  std::lock_guard lock(mutex_);
  if (callback) callBackInfo_[nodeId] = std::move(callback);
  else callBackInfo_.erase(nodeId);
}
std::map<std::string, std::shared_ptr<VanyxSmartMeshMessageTask>> VanyxSmartSIGMeshManager::proxyRelyaMessageInfo()
    const {
  std::lock_guard lock(mutex_);
  return proxyRelyaMessageInfo_;
}
void VanyxSmartSIGMeshManager::setProxyRelyaMessageInfo(const std::string& msgId,
                                                        std::shared_ptr<VanyxSmartMeshMessageTask> task) {
  std::lock_guard lock(mutex_);
  if (task) proxyRelyaMessageInfo_[msgId] = std::move(task);
  else proxyRelyaMessageInfo_.erase(msgId);
}

// Takes the low-power proxy out of service and reports its device offline. The exchange under the
// lock lets just one of several concurrent callers get the node, so the offline report is made
// once.
void VanyxSmartSIGMeshManager::offlineLowPowerNode() {
  std::shared_ptr<ProvisionedMeshNode> node;
  {
    std::lock_guard lock(mutex_);
    node = std::exchange(lowPowerProxyNode_, nullptr);
    if (!node) return;
    lowPowerNodeId_.clear();
  }
  // The delegate is detached first, so later events of this node no longer reach it. When no
  // cached device matches, the node is still dropped but nothing is reported.
  node->setDelegate({});
  auto device = getDeviceModelFromNodeId(node->nodeId());
  if (!device) return;
  auto radio = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(
      device->devId(), 3, fmt::format("bluetooth status:{}", radio && radio->isPoweredOn() ? 1 : 0), Value(), Value());
  // The flag changes before the notification is posted, so observers that read the device see it
  // offline.
  device->setIsMeshBleOnline(false);
  if (!device->devId().empty())
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayInfoUpdate, Value{{"gwId", device->devId()}});
}

// Powering on just starts the search. Any other state ends both proxy connections, tells the
// updater and marks the devices offline, since no link survives without the radio.
void VanyxSmartSIGMeshManager::onCentralDidUpdateState(bool poweredOn) {
  if (poweredOn) {
    startSearch();
    return;
  }
  std::shared_ptr<ProvisionedMeshNode> node;
  {
    std::lock_guard lock(mutex_);
    node = std::exchange(proxyNode_, nullptr);
  }
  if (node) {
    // Detached before the disconnect, so the node's own disconnect events do not come back through
    // its delegate during this teardown.
    node->setDelegate({});
    node->nodeShouldDisconnect();
  }
  ota()->peripheralDisconnected();
  setIsConnecting(false);
  offlineLowPowerNode();
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(meshId(), kSigManagerDeviceTypeSIGMesh);
  setIsLogin(false);
}

// Goes further than offlineSIGMeshNetwork, which leaves the quick node, the low-power proxy, the
// OTA address block and the keys alone. The low-power proxy is just released here, without the
// offline report of offlineLowPowerNode.
void VanyxSmartSIGMeshManager::logoutAction() {
  offlineSIGMeshNetwork();
  setQuickNode(nullptr);
  setLowPowerProxyNode(nullptr);
  setIsConnectOTAAddress(nullptr);
  meshState_->forgetKeys();
}

namespace {

std::mutex& sigManagerPublishMutex() {
  static NeverDestroyed<std::mutex> mutex;
  return *mutex;
}
VanyxSmartSIGMeshManager::PublishDpsImplementation& sigManagerPublishImplementation() {
  static NeverDestroyed<VanyxSmartSIGMeshManager::PublishDpsImplementation> implementation;
  return *implementation;
}

}  // namespace

// The replacement applies to all managers; an empty function removes it and publishing takes the
// built-in path again.
void VanyxSmartSIGMeshManager::setPublishDpsImplementation(PublishDpsImplementation implementation) {
  std::lock_guard lock(sigManagerPublishMutex());
  sigManagerPublishImplementation() = std::move(implementation);
}

bool VanyxSmartSIGMeshManager::implementsPublishDps() const { return true; }

// Offers a publish to the installed replacement. True means it took over, including the duty to
// call the completion; false means nothing was sent and the caller goes on.
bool VanyxSmartSIGMeshManager::publishedThroughReplacement(const std::string& destination, const std::string& pcc,
                                                           const VanyxSmartSchemaModelList& schemaArray,
                                                           const Value& dps, bool useUnacknowledged,
                                                           VanyxSuccessHandler& complete) {
  PublishDpsImplementation implementation;
  {
    std::lock_guard lock(sigManagerPublishMutex());
    // Copied and called outside the lock, so the replacement may itself call
    // setPublishDpsImplementation.
    implementation = sigManagerPublishImplementation();
  }
  if (!implementation) return false;
  // The completion is moved from only on this path; after a false return the caller's handler is
  // still intact.
  implementation(*this, destination, pcc, schemaArray, dps, useUnacknowledged, std::move(complete));
  return true;
}

void VanyxSmartSIGMeshManager::prepareForOTAWithTargetNodeId(const std::string& nodeId) {
  ota()->prepareForOTAWithTargetNodeId(nodeId);
}

// The updater is created on first use by whichever path comes first, even a power-off report, and
// refers back to the manager weakly.
std::shared_ptr<VanyxSIGMeshManagerOTA> VanyxSmartSIGMeshManager::ota() {
  std::lock_guard lock(mutex_);
  if (!ota_) ota_ = std::make_shared<VanyxSIGMeshManagerOTA>(weak_from_this());
  return ota_;
}

// Adapts the caller's handlers to the updater, whose callbacks carry no arguments; either handler
// may be empty.
void VanyxSmartSIGMeshManager::startSendOTAPack(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  ota()->startSendOTAPack(
      data, firmware,
      [success = std::move(success)] {
        if (success) success();
      },
      [failure = std::move(failure)] {
        // The updater gives no reason, so each failure reaches the caller as the timeout code with
        // the text "ota failed", whatever caused it.
        if (failure) failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "ota failed"));
      });
}

}  // namespace vanyx
