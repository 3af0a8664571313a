// The manager's proxy share: the search for the mesh's proxies, the connection of the proxy (and of one
// low-power node), the connection's events turned into the login state and the devices' online flags, the
// online check, the firmware update's hand-over, and the custom opcodes the nodes answer with.
#include <algorithm>
#include <any>

#include <fmt/format.h>

#include "device/device_event_util.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/ota/provisioned_mesh_node_ota.h"
#include "mesh/sig_manager/ota/sig_mesh_manager_ota.h"
#include "mesh/sig_manager/sig_mesh_dcs_linkage_encode_util.h"
#include "mesh/sig_manager/sig_mesh_dcs_linkage_model.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"

namespace vanyx {

namespace {

constexpr uint64_t kSigProxyDeviceTypeSIGMesh = 12;
constexpr double kSigProxyDisconnectSeconds = 2.0;
// Spacing of the status queries sent to devices marked offline: the first goes at once, the second
// after 200 ms, the third after 400 ms.
constexpr auto kSigProxyQueryStep = std::chrono::milliseconds(200);
// Posted by the beacon mesh's advertising manager: {"meshId", "frame" (hex), "recoverySuccess"}.
constexpr std::string_view kSigProxyPairedBeaconMeshDevice = "kVanyxSearchedPairedBeaconMeshDevice";

// The decimal reading of a byte: its two hex digits read as a decimal number up to the first letter.
int64_t sigProxyDecimalReading(uint8_t byte) {
  // 0x12 reads as 12 and 0x05 as 5. 0x1A stops at its letter and gives 1; 0xA1 starts with one and
  // gives 0.
  const int high = byte >> 4, low = byte & 0xF;
  if (high > 9) return 0;
  if (low > 9) return high;
  return high * 10 + low;
}

// Both ids are compared in their normalised form. An id that cannot be normalised matches nothing,
// not even itself, so callers may pass an id that was never set.
bool sigProxySameNode(const std::string& a, const std::string& b) {
  const auto x = VanyxSmartMeshUtils::sigMeshNodeId(a);
  return x && x == VanyxSmartMeshUtils::sigMeshNodeId(b);
}

}  // namespace

// ---- Searching --------------------------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::configSigMeshData() {
  // Builds two lists from the mesh's devices: addresses without repeats, and one address-and-key
  // entry for each usable device. A device without a device key or with an unreadable node id
  // enters neither.
  std::vector<Bytes> addresses;
  std::vector<MeshNodeEntry> entries;
  for (const auto& device : getCurrentSigMeshDeviceList()) {
    if (device->devKey().empty()) continue;
    const Bytes address = vanyxsdk_dataFromHexString(device->nodeId());
    if (address.empty()) continue;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    entries.emplace_back(address, vanyxsdk_dataFromHexString(device->devKey()));
  }
  // Addresses already known are merged in, so a restarted search does not lose them. A change of
  // mesh must therefore empty the node ids first, as startScanWithScanType does.
  for (const auto& old : nodeIds())
    if (std::find(addresses.begin(), addresses.end(), old) == addresses.end()) addresses.push_back(old);
  setNodeIds(std::move(addresses));
  // Unlike the addresses, the keyed entries are replaced as a whole and hold just what the current
  // device list gave.
  meshState_->setProvisionedNodes(std::move(entries));
}

// May be called again while a search runs: it refreshes the node data and swaps the observers
// before the radio search starts, so finds are not posted before someone listens. Disconnections
// and the firmware update use it to look for the next proxy.
void VanyxSmartSIGMeshManager::startSearch() {
  configSigMeshData();
  setIsScanning(true);
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto& center = NotificationCenter::defaultCenter();
  auto observe = [&](std::string_view name, void (VanyxSmartSIGMeshManager::*handler)(const Notification&)) {
    // The handler holds the manager weakly, so a registered observation does not keep it alive,
    // and a find arriving after its end is dropped.
    return center.addObserver(std::string(name), [weak, handler](const Notification& n) {
      if (auto self = weak.lock()) ((*self).*handler)(n);
    });
  };
  // Fresh observations replace the old ones, so a search restarted many times hears each find once.
  std::vector<ObserverToken> search, beacon;
  search.push_back(observe(kVanyxSearchedNewSIGMeshDevice, &VanyxSmartSIGMeshManager::searchedNewSIGMeshDevice));
  search.push_back(observe(kVanyxSearchedProxyedSIGMeshDevice, &VanyxSmartSIGMeshManager::searchedProxyedSIGMeshDevice));
  beacon.push_back(observe(kSigProxyPairedBeaconMeshDevice, &VanyxSmartSIGMeshManager::searchPairedDevice));
  beacon.push_back(observe(kVanyxSearchedNewBeaconMeshDevice, &VanyxSmartSIGMeshManager::searchedBeaconMeshDevice));
  {
    std::lock_guard lock(mutex_);
    // The replaced observations end after the lock is let go: ending one waits for its handler, which
    // may be taking this lock (ThreadSanitizer saw the inversion).
    std::swap(searchObservers_, search);
    std::swap(beaconObservers_, beacon);
  }
  // After the swap these locals hold the previous tokens, and clearing them ends those
  // observations.
  search.clear();
  beacon.clear();
  configSigMeshAddress();
  if (auto* search = sigSearch()) {
    agent();  // this manager hears the radio's power changes
    search->startSearch();
  }
  // Runs on each call, restarts included, so the sequence number moves on before the proxy
  // advertising below.
  if (auto seq = meshState_->seq()) seq->incrementBeaconSequneceNumber();
  advertiseProxy();
  prepareBeaconMeshActivator();
}

// Takes up a mesh for scanning. If it is already the current one, the connection is kept and the
// search is just renewed; otherwise this manager switches over, which drops its old proxy first.
void VanyxSmartSIGMeshManager::startScanWithScanType(uint64_t scanType, std::shared_ptr<VanyxSmartBleMeshModel> model) {
  if (!model) return;
  setScanType(scanType);
  // configSigMeshData merges with the ids it finds, so without this the addresses of the previous
  // mesh would be carried into the new one.
  setNodeIds({});
  auto current = sigMesh();
  auto currentModel = current ? vanyxSIGMeshObjects()->meshModel(*current) : nullptr;
  const std::string wanted = model->meshId();
  if (currentModel && currentModel->meshId() == wanted) {
    startSearch();
    // Has an effect only while logged in; without a proxy there is nobody to ask.
    getOfflineDevicesOnlineStatus();
  } else {
    // One mesh at a time is worked on: every manager goes offline before this one takes the new mesh.
    for (const auto& manager : VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager())
      if (manager) manager->offlineSIGMeshNetwork();
    setSigMesh(vanyxSIGMeshObjects()->meshObject(wanted, model->homeId()));
    updateAllDeviceOffonline();
    // A negative index means none is known, and the mesh state keeps its own. Otherwise it is
    // stored as four bytes, highest first: 258 becomes 00 00 01 02.
    if (model->ivIndex() >= 0) {
      const auto iv = static_cast<uint32_t>(model->ivIndex());
      meshState_->setIvIndex(Bytes{static_cast<uint8_t>(iv >> 24), static_cast<uint8_t>(iv >> 16),
                                   static_cast<uint8_t>(iv >> 8), static_cast<uint8_t>(iv)});
    }
    std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
    auto radio = agent();
    auto proxy = proxyNode();
    if (radio && proxy && proxy->peripheral()) {
      // The search for the new mesh waits for the old proxy's disconnection, since
      // searchedProxyedSIGMeshDevice refuses a new proxy while one is connected. With no proxy to
      // drop, the search starts directly.
      radio->disconnectPeripheral(
          proxy->peripheral(),
          [weak](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) {
            if (auto self = weak.lock()) self->startSearch();
          },
          kSigProxyDisconnectSeconds);
    } else {
      startSearch();
    }
  }
  // Done in both cases and after the loop that takes the managers offline, so that later lookups
  // over all managers, such as the connection count in nodeProxyed, include this one.
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(shared_from_this(), wanted);
}

// Ends the radio search, its observers and a running activation. The beacon observers stay
// registered: searchPairedDevice must still pass on pairing answers after scanning has stopped,
// while searchedBeaconMeshDevice checks the scanning flag itself.
void VanyxSmartSIGMeshManager::stopSerachDevice() {
  setIsScanning(false);
  proxyTimers_.cancel("beaconPrepare");
  std::vector<ObserverToken> ended;
  {
    std::lock_guard lock(mutex_);
    std::swap(searchObservers_, ended);
  }
  ended.clear();  // outside the lock, as in startSearch
  if (auto* search = sigSearch()) search->stopSearch();
  std::shared_ptr<VanyxSmartSIGMeshActivator> activator;
  {
    // The pointer is copied under the lock and used outside it, so the activator may call back
    // into the manager without meeting a held mutex.
    std::lock_guard lock(mutex_);
    activator = sigActivator_;
  }
  if (activator) activator->stopActiveDevice();
}

namespace {

std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> sigProxyRecordOf(const Notification& notification) {
  const auto it = notification.userInfoObjects.find("device");
  if (it == notification.userInfoObjects.end()) return nullptr;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. The poster
  // must store exactly this shared pointer type, or the record counts as absent.
  const auto* held = std::any_cast<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>>(&it->second);
  return held ? *held : nullptr;
}

}  // namespace

void VanyxSmartSIGMeshManager::searchedNewSIGMeshDevice(const Notification& notification) {
  if (!isScanning()) return;
  auto device = sigProxyRecordOf(notification);
  if (!device) return;
  if (auto d = delegate()) d->sigMeshManagerDidScanedDevice(*this, *device);
}

void VanyxSmartSIGMeshManager::searchedBeaconMeshDevice(const Notification& notification) {
  if (!isScanning()) return;
  const Value& object = notification.object;
  // The notification centre is shared by all managers, so a find is taken only when it names this
  // manager's mesh.
  if (!object.is_object() || object.value("meshId", std::string()) != meshId()) return;
  auto device = sigProxyRecordOf(notification);
  if (!device) return;
  if (auto d = delegate()) d->sigMeshManagerDidScanedDevice(*this, *device);
}

void VanyxSmartSIGMeshManager::searchPairedDevice(const Notification& notification) {
  // The beacon-mesh devices' answers go back to the pairing front, scanning or not.
  const Value& object = notification.object;
  if (!object.is_object() || object.value("meshId", std::string()) != meshId()) return;
  // A notification without a frame carries no answer and must not reach the activator.
  const auto frame = object.find("frame");
  if (frame == object.end() || frame->is_null()) return;
  sigActivator()->devicePaired(object);
}

// Decides whether an advertising node of this mesh becomes the proxy, the low-power connection or
// neither. The checks run in order: scanning, mesh, update target, low-power request, then the
// conditions for an ordinary proxy.
void VanyxSmartSIGMeshManager::searchedProxyedSIGMeshDevice(const Notification& notification) {
  if (!isScanning()) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "proxy advert while not scanning: dropped");
    return;
  }
  const Value& object = notification.object;
  if (!object.is_object() || object.value("meshId", std::string()) != meshId()) return;
  const auto device = sigProxyRecordOf(notification);
  if (!device) return;
  // The delegate hears of the node before the filters below, so also of nodes that are not going
  // to be connected.
  if (auto d = delegate()) d->sigMeshManagerProvisionedSIGMeshDevice(*this, *device);
  const std::string target = otaTargetNodeId();
  // During a firmware update only the update's target is connected.
  if (!target.empty() && !sigProxySameNode(target, device->nodeId)) return;
  auto radio = agent();
  const std::string lowPowerId = lowPowerNodeId();
  // The requested low-power node has its own slot and is handled before the isConnecting check, so
  // it can connect beside an existing or starting proxy. A filled slot blocks a second attempt.
  if (!lowPowerId.empty() && sigProxySameNode(lowPowerId, device->nodeId)) {
    if (lowPowerProxyNode()) return;
    auto node = ProvisionedMeshNode::initWithBLEPeripheral(
        device->peripheral, radio, meshState_, std::static_pointer_cast<ProvisionedMeshNodeDelegate>(shared_from_this()));
    node->isProxyed = true;
    node->setReponseHandler(std::static_pointer_cast<ProvisionedMeshNodeResponseHandler>(shared_from_this()));
    node->setMeshManager(weak_from_this());
    // The slot is filled before start() because the event handlers recognise a node by comparing
    // its pointer with the one held here.
    setLowPowerProxyNode(node);
    node->setNodeId(device->nodeId);
    // This flag routes the later events: low-power nodes leave the login state alone in
    // nodeProxyed, nodeProvisionedConfigFailed and nodeDisconnected.
    node->setIsLowPower(true);
    node->start();
    return;
  }
  if (isConnecting()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "a proxy connection is under way: {} not connected", device->nodeId);
    return;
  }
  // Only a connected proxy blocks a new one. A proxy held but not connected is replaced below, and
  // its late disconnection is then ignored by the pointer check in nodeDisconnected.
  if (auto proxy = proxyNode(); proxy && proxy->isConnected()) return;
  // A sleeping node, or one this mesh's cache does not know, is no proxy for the mesh.
  if (VanyxSmartMeshUtils::isLowPowerNodeIdWithNodeId(device->nodeId, meshId())) return;
  // Raised before the node is created, so further adverts arriving during the connection do not
  // start a second one. Success, failure and disconnection of the held proxy lower it again.
  setIsConnecting(true);
  auto node = ProvisionedMeshNode::initWithBLEPeripheral(
      device->peripheral, radio, meshState_, std::static_pointer_cast<ProvisionedMeshNodeDelegate>(shared_from_this()));
  node->isProxyed = true;
  node->setReponseHandler(std::static_pointer_cast<ProvisionedMeshNodeResponseHandler>(shared_from_this()));
  node->setMeshManager(weak_from_this());
  setProxyNode(node);
  node->setNodeId(device->nodeId);
  node->start();
}

// Only records the wish and restarts the search; the connection is made when the node's advert
// reaches searchedProxyedSIGMeshDevice.
void VanyxSmartSIGMeshManager::connectLowPowerNode(const std::string& nodeId) {
  if (lowPowerProxyNode()) disconnectLowPowerNode();
  // Must follow the disconnection above, which clears the wanted id.
  setLowPowerNodeId(nodeId);
  startSearch();
}

void VanyxSmartSIGMeshManager::disconnectLowPowerNode() {
  // Cleared before disconnecting, so an advert of the same node is no longer taken as a low-power
  // request and does not reconnect it.
  setLowPowerNodeId(std::string());
  // The slot empties when the disconnection is reported.
  if (auto node = lowPowerProxyNode()) node->nodeShouldDisconnect();
}

// ---- The connection's events ------------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::nodeProxyed(ProvisionedMeshNode& node) {
  // Admits a freshly connected node or turns it away when too many meshes are connected, then
  // updates login, online flags and a waiting firmware update. Low-power nodes leave early, as
  // they do not log the mesh in.
  node.setMeshManager(weak_from_this());
  int64_t connected = 0;
  bool isSomeonesLowPower = false;
  auto managers = VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager();
  // A manager not yet registered is added to the count, so its own low-power slot is recognised
  // below.
  if (std::find(managers.begin(), managers.end(), shared_from_this()) == managers.end())
    managers.push_back(shared_from_this());
  for (const auto& manager : managers) {
    auto lowPower = manager->lowPowerProxyNode();
    // A manager counts once, even with both a proxy and a low-power node connected. With a maximum
    // of 2 and two other managers logged in, the count is 2 and a new proxy is refused; a node
    // held in some manager's low-power slot is let in regardless.
    if (manager->isLogin() || (lowPower && lowPower->isConnected())) ++connected;
    if (lowPower.get() == &node) isSomeonesLowPower = true;
  }
  if (connected >= VanyxSmartBleMeshSIGMesh::getSIGMeshNetworkMaxCount() && !isSomeonesLowPower) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Beyond the maximum can not connect");
    node.nodeShouldDisconnect();
    return;
  }
  const std::string nodeId = node.nodeId();
  if (!nodeId.empty()) {
    getDeviceModelFromNodeId(nodeId, [](const VanyxDeviceModelPtr& device) {
      VanyxSmartDeviceEventUtil::vanyxsdkRecordLocalConnectWithDevId(device->devId());
    });
  }
  const std::string target = otaTargetNodeId();
  if (node.isLowPower()) {
    if (!target.empty() && sigProxySameNode(target, nodeId)) handleOTA();
    VanyxMeshDeviceCacheService::updateMeshSubDevice(getDeviceModelFromNodeId(nodeId), true);
    return;
  }
  setIsLogin(true);
  // Must be read before the flag is lowered below: the advertising is stopped only when this
  // manager was in the middle of connecting.
  if (isConnecting()) {
    if (auto advertiser = advertiseManager()) advertiser->stopSend();
  }
  setIsConnecting(false);
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  mainQueue()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) {
      d->didConnectMeshNodeAndLoginMesh();
      d->didConnectMeshNodeAndLoginMesh(*self);
    }
  });
  // During an update the connection serves the target alone, so the online flags, the heard list
  // and the firmware version reading are skipped.
  if (!target.empty()) {
    handleOTA();
    resendBatchQueries();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Nodes heard over the previous connection say nothing about this one, so the list starts
    // empty.
    onlineNodeList_.clear();
  }
  const auto config = configModel();
  // Without a configuration the profile is 0, which marks the devices online at once except
  // low-power ones. Profile 1 asks the mesh instead, and other values leave the flags as they are.
  const uint64_t profile = config ? config->onlineProfile : 0;
  if (profile == 1) {
    getDevicesOnlineStatus();
  } else if (profile == 0) {
    for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(meshId()))
      if (device && !isLowPowerNode(*device)) VanyxMeshDeviceCacheService::updateMeshSubDevice(device, true);
  }
  // The callback owns the node, which keeps it alive until the version arrives; the manager is
  // held weakly.
  auto self = node.shared_from_this();
  vanyxsdk_meshNodeReadFirmwareVersion(node, [weak, self](const std::string& version, const Bytes&) {
    auto manager = weak.lock();
    if (!manager || version.empty()) return;
    manager->getDeviceModelFromNodeId(self->nodeId(), [&version](const VanyxDeviceModelPtr& device) {
      VanyxSmartSIGMeshService::uploadVersion(version, device->devId());
    });
  });
  resendBatchQueries();
}

void VanyxSmartSIGMeshManager::nodeProvisionedConfigFailed(ProvisionedMeshNode& node, const VanyxError&) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "sig node connect failed: {}", node.nodeId());
  if (node.isLowPower()) {
    std::lock_guard lock(mutex_);
    // The slot is emptied only if it still holds this node, so a late failure cannot remove its
    // successor.
    if (lowPowerProxyNode_.get() == &node) lowPowerProxyNode_.reset();
  } else {
    setIsLogin(false);
    setIsConnecting(false);
  }
  // The response handler is detached before the disconnection, so the failed node delivers no more
  // answers here. The delegate stays set.
  node.setReponseHandler({});
  node.nodeShouldDisconnect();
  if (otaTargetNodeId().empty()) return;
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(mutex_);
    // The waiting callback is taken out under the lock, so whichever outcome comes first answers
    // it and it runs once. It is called after the lock is released, since it may call back into
    // the manager.
    answer = std::exchange(isConnectOTAAddress_, nullptr);
  }
  if (answer) answer(false);
  if (auto d = delegate()) {
    d->notifySIGLoginSuccess(false);
    d->notifySIGLoginSuccess(false, *this);
  }
}

void VanyxSmartSIGMeshManager::nodeDisconnected(ProvisionedMeshNode& node) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "sig node disconnected {}", node.nodeId());
  if (node.isLowPower()) {
    offlineLowPowerNode();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // A node this manager no longer holds (replaced, or refused at admission) takes nothing down with it.
    if (proxyNode_.get() != &node) return;
    proxyNode_.reset();
  }
  // From here the node is no longer held, and it must not report to this manager again.
  node.setDelegate({});
  ota()->peripheralDisconnected();
  updateAllDeviceOffonline();
  setIsConnecting(false);
  setIsLogin(false);
  onlineManager()->invalidteAllTimer();
  // The proxy slot and the connecting flag are already cleared at this point; otherwise the
  // adverts found by the new search would be refused.
  if (isScanning()) startSearch();
  if (auto d = delegate()) {
    d->notifyCentralManagerDidDisconnectPeripheral();
    d->notifyCentralManagerDidDisconnectPeripheral(*this);
  }
}

// Reports that the update's target is connected: first to the delegate in its three forms, then to
// the waiting callback, which is used up by this.
void VanyxSmartSIGMeshManager::handleOTA() {
  if (auto d = delegate()) {
    d->notifySIGLoginSuccess(true);
    d->notifySIGLoginSuccess();
    d->notifySIGLoginSuccess(true, *this);
  }
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(mutex_);
    answer = std::exchange(isConnectOTAAddress_, nullptr);
  }
  if (answer) answer(true);
}

// Handles the answer to the update's identity request. If the target is already connected, success
// is reported at once; otherwise the present connection is given up so that the search can reach
// the target.
void VanyxSmartSIGMeshManager::proxyNodeReceivedNodeIdentifySetStatus(ProvisionedMeshNode&, const Bytes& source,
                                                                      const std::optional<VanyxError>& error) {
  auto update = ota();
  if (update->receiveNodeIdentifySetMsg()) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "a second identify answer of the update: ignored");
    return;
  }
  // Set before the answer is judged, so the first one decides, even if it comes from the wrong
  // node or carries an error.
  update->setReceiveNodeIdentifySetMsg(true);
  const std::string address = vanyxsdk_hexString(source);
  std::string target = otaTargetNodeId();
  if (!sigProxySameNode(target, address)) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Node Identify Set Status failed");
    setOtaTargetNodeId(std::string());
    // An answer from another node gives up the target. The local copy is emptied too, which skips
    // the success branch and leads to the return below.
    target.clear();
  }
  auto proxy = proxyNode();
  auto lowPower = lowPowerProxyNode();
  if (!target.empty() && ((proxy && sigProxySameNode(proxy->nodeId(), target)) ||
                          (lowPower && sigProxySameNode(lowPower->nodeId(), target)))) {
    if (auto d = delegate()) {
      d->notifySIGLoginSuccess(true);
      d->notifySIGLoginSuccess();
    }
    std::function<void(bool)> answer;
    {
      std::lock_guard lock(mutex_);
      answer = std::exchange(isConnectOTAAddress_, nullptr);
    }
    if (answer) answer(true);
    return;
  }
  if (error || target.empty()) {
    setOtaTargetNodeId(std::string());
    return;
  }
  // The target heard its identity request and now advertises: the connection moves to it.
  startSearch();
  auto radio = agent();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  // A connected low-power node is dropped first and the function ends there, leaving the ordinary
  // proxy connected.
  if (lowPower && lowPower->isConnected()) {
    if (radio && lowPower->peripheral())
      radio->disconnectPeripheral(
          lowPower->peripheral(),
          [weak, lowPower](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            // The slot may have been emptied or refilled while the disconnection ran; only the
            // node captured here is removed.
            if (self->lowPowerProxyNode_ == lowPower) self->lowPowerProxyNode_.reset();
          },
          kSigProxyDisconnectSeconds);
    return;
  }
  // searchedProxyedSIGMeshDevice does not accept such a node as the mesh's proxy, so dropping the
  // current proxy for it would gain nothing.
  if (VanyxSmartMeshUtils::isLowPowerNodeIdWithNodeId(target, meshId())) return;
  if (!proxy || !radio || !proxy->peripheral()) return;
  radio->disconnectPeripheral(
      proxy->peripheral(),
      [weak, proxy](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex_);
          // If nodeDisconnected got here first, the slot is already empty and the login state and
          // search have been dealt with.
          if (self->proxyNode_ != proxy) return;
          self->proxyNode_.reset();
        }
        self->setIsLogin(false);
        // Called after the lock's scope has closed, because startSearch takes the same mutex.
        self->startSearch();
      },
      kSigProxyDisconnectSeconds);
}

// ---- Custom opcodes ---------------------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::proxyNodeReceivedCustomOpCode(ProvisionedMeshNode&, const Bytes& opCode,
                                                             const Bytes& payload, const Bytes& source) {
  const std::string nodeId = vanyxsdk_hexString(source);
  auto sender = getDeviceModelFromNodeId(nodeId);
  // A message of whatever opcode shows that its sender is alive, so this comes before the opcode
  // is examined.
  if (sender) reportDevice(sender, Value::object());
  if (opCode == Bytes{0xD1, 0xD0, 0x07}) {
    std::string addressed;
    bool sceneTransfer = false;
    {
      // The address and the transfer kind are read together under one lock, so the checks below
      // work on a matching pair.
      std::lock_guard lock(mutex_);
      addressed = customVendorNodeId_;
      sceneTransfer = !sceneNodeIds_.empty();
    }
    if (!sceneTransfer) {
      // Only the addressed node (for a group: a node of this mesh) may answer the waiting exchange; any
      // other node's answer, late or stray, would end someone else's request.
      const auto addressedValue = VanyxSmartMeshUtils::sigMeshNodeId(addressed);
      // Addresses from 0xC000 up are groups: for C001 a node known to this mesh may answer, while
      // for 0005 only node 0005 may. An address that cannot be normalised is not a group and
      // matches no sender, so the answer is dropped.
      const bool isGroup = addressedValue && std::stoul(*addressedValue, nullptr, 16) >= 0xC000;
      if (!(isGroup ? sender != nullptr : sigProxySameNode(addressed, nodeId))) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "vendor answer from {} not awaited", nodeId);
        return;
      }
    }
    if (VanyxSIGMeshDCSLinkageEncodeUtil::isLinkageResponseWithData(payload)) {
      handleLinkageResponseWithPayload(payload);
      return;
    }
    // The third byte carries the result and 0x01 means success. A shorter payload is a failure and
    // is reported with code 0.
    const bool succeeded = payload.size() >= 3 && payload[2] == 0x01;
    if (sceneTransfer) {
      // A scene sent to several nodes completes once every node asked has answered; the last answer
      // decides the outcome, and the scene side reads which nodes failed.
      std::lock_guard lock(mutex_);
      const bool asked = std::any_of(sceneNodeIds_.begin(), sceneNodeIds_.end(),
                                     [&](const std::string& id) { return sigProxySameNode(id, nodeId); });
      if (!asked) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "scene answer from {}: not asked", nodeId);
        return;
      }
      (succeeded ? succSceneNodeIds_ : failSceneNodeIds_).push_back(nodeId);
      // With three nodes asked, one success and one failure make 2 and the exchange goes on
      // waiting; the third answer passes and its own result is reported below. The lock ends with
      // this block, before the result is set.
      if (succSceneNodeIds_.size() + failSceneNodeIds_.size() < sceneNodeIds_.size()) return;
    }
    if (succeeded) {
      setCustomVendorResult(std::nullopt);
    } else {
      // The code is written so that its hex digits read as decimal: 0x10 is reported as 10, not
      // 16.
      const int64_t code = payload.size() >= 3 ? sigProxyDecimalReading(payload[2]) : 0;
      setCustomVendorResult(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(code, "mesh device response error"));
    }
    return;
  }
  if (opCode == Bytes{0x80, 0x28}) {
    // Only these two payloads update the relay state, with a first byte of 0x01 meaning on. Others
    // under this opcode are dropped without reaching the delegate.
    if (payload == Bytes{0x00, 0x04} || payload == Bytes{0x01, 0x04}) updateRelayStatus(payload[0] == 0x01, nodeId);
    return;
  }
  if (auto d = delegate()) d->sigMeshManagerDidReceivedCustomOpCodeData(*this, opCode, payload);
}

void VanyxSmartSIGMeshManager::handleLinkageResponseWithPayload(const Bytes& payload) {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "handleLinkageResponseWithPayload，payload:{}", vanyxsdk_hexString(payload));
  const auto response = VanyxSIGMeshDCSLinkageResponse::initWithData(payload);
  if (!response) {
    // A payload that cannot be parsed still ends the waiting exchange, with an error of its own
    // kind.
    setCustomVendorResult(
        VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid, "mesh device response invalid"));
    return;
  }
  if (response->result == 0) {
    {
      std::lock_guard lock(mutex_);
      // Stored before the result is set, so that whoever is woken by the success finds the
      // response in place. A failed response leaves the stored one untouched.
      lastLinkageResponse_ = response;
    }
    setCustomVendorResult(std::nullopt);
    return;
  }
  setCustomVendorResult(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(
      response->result, fmt::format("mesh device response error {}", response->result)));
}

// ---- Online state -----------------------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::updateAllDeviceOffonline() {
  // Emptied first, so a check still to run finds no devices of the earlier state to judge.
  setQueryOnlineStatusArr({});
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(meshId(), kSigProxyDeviceTypeSIGMesh);
}

void VanyxSmartSIGMeshManager::getDevicesOnlineStatus() {
  if (!isLogin()) return;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  mainQueue()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto proxy = self->proxyNode()) proxy->getMeshOnlineState();
  });
}

void VanyxSmartSIGMeshManager::getOfflineDevicesOnlineStatus() {
  if (!isLogin()) return;
  queryDeviceOnlineStatus(getOfflineDevices());
}

// Up to three devices are checked directly against the nodes already heard; from four on, the
// proxy is asked for the state of the whole mesh. The work runs on the main queue.
void VanyxSmartSIGMeshManager::queryDeviceOnlineStatus(std::vector<VanyxDeviceModelPtr> devices) {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  mainQueue()->async([weak, devices = std::move(devices)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    // Must be read before the vector is moved away on the next line.
    const bool few = devices.size() < 4;
    self->setQueryOnlineStatusArr(std::move(devices));
    if (few) {
      self->proxyTimers_.perform("onlineCheck", Duration::zero(), [weak] {
        if (auto s = weak.lock()) s->queryAllSigMeshDeviceOnOffTimeout();
      });
    } else if (auto proxy = self->proxyNode()) {
      proxy->getMeshOnlineState();
    }
  });
}

// Settles the waiting devices: those heard become online, the rest offline, and each of the latter
// is then asked individually so that a reachable one can still correct its flag.
void VanyxSmartSIGMeshManager::queryAllSigMeshDeviceOnOffTimeout() {
  const auto devices = queryOnlineStatusArr();
  const auto heard = onlineNodeList();
  int offline = 0;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  for (const auto& device : devices) {
    if (!device) continue;
    const std::string nodeId = device->nodeId();
    // The ids are compared as plain strings, so both lists must spell a node id in the same way.
    if (std::find(heard.begin(), heard.end(), nodeId) != heard.end()) {
      VanyxMeshDeviceCacheService::updateMeshSubDevice(device, true);
      continue;
    }
    // A sleeping node's silence proves nothing, so its flag stays as it is and no query is sent.
    if (isLowPowerNode(*device)) continue;
    VanyxMeshDeviceCacheService::updateMeshSubDevice(device, false);
    // The delay grows with the number of devices found offline, not with the position in the list,
    // so online and low-power devices leave no gaps.
    proxyTimers_.perform("onlineQuery", kSigProxyQueryStep * offline, mainQueue(), [weak, nodeId] {
      if (auto self = weak.lock()) self->onlineManager()->queryNodeStatus(nodeId);
    });
    ++offline;
  }
  // The list is used up, so a second run without new devices changes nothing.
  setQueryOnlineStatusArr({});
}

std::vector<VanyxDeviceModelPtr> VanyxSmartSIGMeshManager::queryOnlineStatusArr() const {
  // Returns a copy, so callers can walk it without the lock while another thread sets a new list.
  std::lock_guard lock(mutex_);
  return queryOnlineStatusArr_;
}

void VanyxSmartSIGMeshManager::setQueryOnlineStatusArr(std::vector<VanyxDeviceModelPtr> devices) {
  std::lock_guard lock(mutex_);
  queryOnlineStatusArr_ = std::move(devices);
}

std::vector<VanyxDeviceModelPtr> VanyxSmartSIGMeshManager::getOfflineDevices() const {
  std::vector<VanyxDeviceModelPtr> offline;
  for (auto& device : getCurrentSigMeshDeviceList())
    if (!device->isOnline()) offline.push_back(std::move(device));
  return offline;
}

std::string VanyxSmartSIGMeshManager::currentConnectNodeId() const {
  auto proxy = proxyNode();
  // Empty when there is no proxy. A low-power connection is not reported here, and the proxy may
  // still be connecting.
  return proxy ? proxy->nodeId() : std::string();
}

}  // namespace vanyx
