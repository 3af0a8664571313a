#include "mesh/sig_manager/smart_sig_mesh_manager.h"

#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/ota/sig_mesh_manager_ota.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/provisioned_mesh_node.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_node_online_manager.h"
#include "mesh/sig/smart_sig_mesh_search.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/smart_mesh_utils.h"
#include "mesh/vendor/smart_ble_mesh.h"

namespace vanyx {

VanyxSmartSIGMeshManager::VanyxSmartSIGMeshManager(std::string meshId)
    : meshId_(std::move(meshId)), meshState_(MeshStateManager::create()) {
  meshState_->setMeshId(meshId_);
}

std::shared_ptr<MeshNodeWriter> VanyxSmartSIGMeshManager::quickNode() const {
  std::lock_guard lock(mutex_);
  return quickNode_;
}

void VanyxSmartSIGMeshManager::setQuickNode(std::shared_ptr<MeshNodeWriter> node) {
  std::lock_guard lock(mutex_);
  quickNode_ = std::move(node);
}

std::vector<VanyxDeviceModelPtr> VanyxSmartSIGMeshManager::getCurrentSigMeshDeviceList() const {
  std::vector<VanyxDeviceModelPtr> list;
  for (auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (device && device->meshId() == meshId_ && device->deviceType() == 12) list.push_back(std::move(device));
  }
  return list;
}

VanyxDeviceModelPtr VanyxSmartSIGMeshManager::getDeviceModelFromNodeId(const std::string& nodeId) const {
  const auto wanted = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  if (!wanted) return nullptr;
  for (auto& device : getCurrentSigMeshDeviceList()) {
    if (VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) == wanted) return device;
  }
  return nullptr;
}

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

void VanyxSmartSIGMeshManager::parseReceivedData(const Bytes& data, const Bytes& dest) {
  // Decoding TID data into DPs belongs to the control share of the manager; until it is here the data is
  // only noted.
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "TID data of {} bytes from {} not decoded", data.size(),
             vanyxsdk_hexString(dest));
}

namespace {

constexpr uint64_t kSigManagerDeviceTypeSIGMesh = 12;

void sigManagerNotBuilt(std::string_view operation) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "SIG mesh manager: {} is not built", operation);
}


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

void VanyxSmartSIGMeshManager::setSigMesh(std::shared_ptr<VanyxSmartBleMesh> mesh) {
  auto model = mesh ? mesh->bleMeshModel() : nullptr;
  {
    std::lock_guard lock(mutex_);
    sigMesh_ = std::move(mesh);
  }
  if (!model) return;
  meshState_->setNetKey(vanyxsdk_dataFromHexString(model->netKey()));
  meshState_->setAppKeys({{"VanyxAppKey", vanyxsdk_dataFromHexString(model->appKey())}});
  if (!model->meshId().empty()) meshState_->setMeshId(model->meshId());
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
std::function<void(bool)> VanyxSmartSIGMeshManager::isConnectOTAAddress() const {
  std::lock_guard lock(mutex_);
  return isConnectOTAAddress_;
}
void VanyxSmartSIGMeshManager::setIsConnectOTAAddress(std::function<void(bool)> block) {
  std::lock_guard lock(mutex_);
  isConnectOTAAddress_ = std::move(block);
}

std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshManager::getSessionProxyNodeByNodeId(
    const std::string& nodeId) const {
  std::lock_guard lock(mutex_);
  if (lowPowerProxyNode_ && lowPowerProxyNode_->isConnected()) {
    const uint32_t wanted = sigManagerAddress(nodeId);
    if (wanted <= 0xFFFF && sigManagerAddress(lowPowerProxyNode_->nodeId()) == (wanted & 0xFFF8))
      return lowPowerProxyNode_;
  }
  return proxyNode_;
}

void VanyxSmartSIGMeshManager::getOnoffStateWithDestinationAddress(const Bytes& address) {
  if (address.size() != 2) return;
  auto node = getSessionProxyNodeByNodeId(vanyxsdk_hexString(address));
  if (!node) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "no proxy node for OnOff Get to {}", vanyxsdk_hexString(address));
    return;
  }
  node->createSessionWithDestinationAddress(address, VanyxSIGMeshCommondModel::initWithOpCode(0x8201, {}, false));
}

void VanyxSmartSIGMeshManager::offlineSIGMeshNetwork() {
  setIsScanning(false);
  VanyxSmartSIGMeshSearch::sharedInstance().stopSearch();
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(meshId_, kSigManagerDeviceTypeSIGMesh);
  setIsLogin(false);
  std::shared_ptr<VanyxSIGMeshNodeOnlineManager> online;
  {
    std::lock_guard lock(mutex_);
    online = onlineManager_;
  }
  if (online) online->invalidteAllTimer();
  auto node = proxyNode();
  if (!node) return;
  auto agent = node->agent();
  if (!agent || !node->peripheral()) {
    setProxyNode(nullptr);
    return;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  agent->disconnectPeripheral(
      node->peripheral(),
      [weak, node](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->proxyNode_ == node) self->proxyNode_.reset();
      },
      2.0);
}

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

void VanyxSmartSIGMeshManager::setPublishDpsImplementation(PublishDpsImplementation implementation) {
  std::lock_guard lock(sigManagerPublishMutex());
  sigManagerPublishImplementation() = std::move(implementation);
}

bool VanyxSmartSIGMeshManager::implementsPublishDps() const { return true; }

bool VanyxSmartSIGMeshManager::publishedThroughReplacement(const std::string& destination, const std::string& pcc,
                                                           const VanyxSmartSchemaModelList& schemaArray,
                                                           const Value& dps, bool useUnacknowledged,
                                                           VanyxSuccessHandler& complete) {
  PublishDpsImplementation implementation;
  {
    std::lock_guard lock(sigManagerPublishMutex());
    implementation = sigManagerPublishImplementation();
  }
  if (!implementation) return false;
  implementation(*this, destination, pcc, schemaArray, dps, useUnacknowledged, std::move(complete));
  return true;
}

void VanyxSmartSIGMeshManager::startSearch() { sigManagerNotBuilt("startSearch"); }
void VanyxSmartSIGMeshManager::connectLowPowerNode(const std::string&) { sigManagerNotBuilt("connectLowPowerNode"); }
void VanyxSmartSIGMeshManager::disconnectLowPowerNode() { sigManagerNotBuilt("disconnectLowPowerNode"); }
void VanyxSmartSIGMeshManager::prepareForOTAWithTargetNodeId(const std::string& nodeId) {
  ota()->prepareForOTAWithTargetNodeId(nodeId);
}

std::shared_ptr<VanyxSIGMeshManagerOTA> VanyxSmartSIGMeshManager::ota() {
  std::lock_guard lock(mutex_);
  if (!ota_) ota_ = std::make_shared<VanyxSIGMeshManagerOTA>(weak_from_this());
  return ota_;
}

void VanyxSmartSIGMeshManager::startSendOTAPack(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  ota()->startSendOTAPack(
      data, firmware,
      [success = std::move(success)] {
        if (success) success();
      },
      [failure = std::move(failure)] {
        if (failure) failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "ota failed"));
      });
}

}  // namespace vanyx
