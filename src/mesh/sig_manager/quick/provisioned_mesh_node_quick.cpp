// The quick-provisioning side of the proxy node: the GATT link on 7FDD through which every batch of factory-
// fresh devices is provisioned, the chain of the six steps, sending quick messages, routing the devices'
// answers to the running step, and the per-device and per-batch reports to the quick delegate.
#include <fmt/format.h>

#include <cctype>

#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/quick/quick_address_steps.h"
#include "mesh/sig_manager/quick/quick_group_steps.h"
#include "mesh/sig_manager/quick/quick_key_steps.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {
namespace {

constexpr std::string_view kQuickNodeLog = kVanyxSmartBLEMeshKitLogModule;
constexpr const char* kQuickFirstStepKey = "quickFirstStep";
constexpr auto kQuickFirstStepDelay = std::chrono::milliseconds(500);

VanyxError quickNodeError(int64_t code, const std::string& message) {
  Value info = nullptr;
  if (!message.empty()) {
    info = Value::object();
    info[std::string(kVanyxErrorDescriptionKey)] = message;
  }
  return VanyxError(std::string(kVanyxMeshNodeErrorDomain), code, message, std::move(info));
}

std::string quickLowercase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Runs `task` on the main queue: at once when already there.
void quickOnMain(Task task) {
  auto main = mainQueue();
  if (main->isCurrent()) return task();
  main->async(std::move(task));
}

}  // namespace

std::shared_ptr<ProvisionedMeshNode> ProvisionedMeshNode::initWithQuickBLEPeripheral(
    std::shared_ptr<VanyxBLEPeripheral> peripheral, std::shared_ptr<VanyxBLEAgent> agent,
    std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeQuickDelegate> delegate) {
  std::shared_ptr<ProvisionedMeshNode> node(
      new ProvisionedMeshNode(std::move(peripheral), Bytes{}, std::move(agent), std::move(meshState), {}));
  node->quickDelegate_ = std::move(delegate);
  if (node->agent_) node->agent_->addDelegate(node);
  // A link left over from someone else is given up: the batch starts on a fresh connection.
  if (node->isConnected() && node->agent_) node->agent_->disconnectPeripheral(node->peripheral_);
  return node;
}

std::shared_ptr<ProvisionedMeshNode> ProvisionedMeshNode::initWithQuickDevInfo(
    std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo, std::shared_ptr<VanyxBLEAgent> agent,
    std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeQuickDelegate> delegate) {
  auto node = initWithQuickBLEPeripheral(devInfo ? devInfo->peripheral : nullptr, std::move(agent),
                                         std::move(meshState), std::move(delegate));
  node->devInfo_ = std::move(devInfo);
  return node;
}

std::shared_ptr<ProvisionedMeshNodeQuickDelegate> ProvisionedMeshNode::quickDelegate() const {
  std::lock_guard lock(mutex_);
  return quickDelegate_.lock();
}

std::shared_ptr<QuickBatchMap> ProvisionedMeshNode::macNodeIdRelation() const {
  std::lock_guard lock(mutex_);
  return macNodeIdRelation_;
}

void ProvisionedMeshNode::setMacNodeIdRelation(std::shared_ptr<QuickBatchMap> relation) {
  std::lock_guard lock(mutex_);
  macNodeIdRelation_ = relation ? std::move(relation) : std::make_shared<QuickBatchMap>();
}

std::shared_ptr<QuickStepState> ProvisionedMeshNode::currentState() const {
  std::lock_guard lock(mutex_);
  return currentState_;
}

void ProvisionedMeshNode::setUnactivatedCount(int64_t count) {
  std::lock_guard lock(mutex_);
  unactivatedCount_ = count;
}

QuickBatchMap ProvisionedMeshNode::quickBatch() const {
  auto relation = macNodeIdRelation();
  return relation ? *relation : QuickBatchMap{};
}

int64_t ProvisionedMeshNode::unactivatedCount() const {
  std::lock_guard lock(mutex_);
  return unactivatedCount_;
}

// ---- the link ----

void ProvisionedMeshNode::startWithQuick() {
  if (isConnected()) {
    VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]: is still connected and auto prepareQuick {}",
               peripheral_ ? peripheral_->UUIDString() : std::string());
    if (auto d = quickDelegate()) d->nodeWithQuickConnectSuccess();
    prepareQuick();
    return;
  }
  VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]:provisionedMeshNode connecting... 30s if the node connect failed. {}",
             peripheral_ ? peripheral_->UUIDString() : std::string());
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  {
    std::lock_guard lock(mutex_);
    quickConnectFailed_ = false;
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_ = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(kConnectGuardSeconds, false, mainQueue(), [weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex_);
        if (self->quickConnectFailed_) return;
        self->quickConnectFailed_ = true;
      }
      VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]: timeOut");
      if (auto d = self->quickDelegate()) {
        d->nodeWithQuickSwitchConnectDeviceWithError(
            VanyxError(std::string(kVanyxMeshNodeErrorDomain), VanyxQuickErrorConnectTimeout, ""));
      }
    });
  }
  auto a = agent();
  if (!a) return;
  a->connectPeripheral(peripheral_, "2ADE", "7FDD", kAgentConnectTimeoutSeconds,
                       [weak](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>& error) {
                         auto self = weak.lock();
                         if (!self) return;
                         {
                           std::lock_guard lock(self->mutex_);
                           if (self->timeoutTimer_) self->timeoutTimer_->invalidate();
                           // An attempt the guard has already reported failed stays failed.
                           if (self->quickConnectFailed_) return;
                           if (error) self->quickConnectFailed_ = true;
                         }
                         if (error) {
                           VANYX_LOGW(kQuickNodeLog, "[[QUICK ACTIVATOR]]:provisionedMeshNode connect error: {}",
                                      error->message);
                           if (auto d = self->quickDelegate()) d->nodeWithQuickSwitchConnectDeviceWithError(*error);
                           return;
                         }
                         VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]: connect success");
                         if (auto d = self->quickDelegate()) d->nodeWithQuickConnectSuccess();
                         self->startListenQuickPeriphalNotifyData();
                         self->prepareQuick();
                         // The lower transport layer writes its acknowledgements through this link while
                         // quick provisioning runs.
                         if (auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(self->meshState_->meshId())) {
                           manager->setQuickNode(self);
                         }
                       });
}

void ProvisionedMeshNode::startListenQuickPeriphalNotifyData() {
  auto a = agent();
  if (!a) return;
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  a->notifyData(true, peripheral_, "2ADE", "7FDD", [weak](const Bytes& data, const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    if (!self) return;
    if (error) {
      VANYX_LOGW(kQuickNodeLog, "[QUICK ACTIVATOR]:provisionedMeshNode didUpdateValue notify data error : {}",
                 error->message);
      return;
    }
    VANYX_LOGD(kQuickNodeLog, "[QUICK ACTIVATOR]:notify value is {}", vanyxsdk_hexString(data));
    if (auto state = self->cfgState()) state->handleRecivedData(data);
  });
}

void ProvisionedMeshNode::closeQuickNotifiData() {
  if (auto a = agent()) a->notifyData(false, peripheral_, "2ADE", "7FDD", [](const Bytes&, const std::optional<VanyxError>&) {});
}

void ProvisionedMeshNode::receivedQuickStatusMessage(const VanyxControlStatusMessage& m) {
  auto state = currentState();
  if (!state) {
    VANYX_LOGI(kQuickNodeLog, "quick provisioning status {} with no step running", vanyxsdk_hexString(m.opCode));
    return;
  }
  Bytes data = m.sourceAddress();
  data.insert(data.end(), m.opCode.begin(), m.opCode.end());
  data.insert(data.end(), m.payload.begin(), m.payload.end());
  quickOnMain([state, data] { state->handleQuickMessage(data); });
}

// ---- the chain of steps ----

void ProvisionedMeshNode::prepareQuick() {
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  quickOnMain([weak] {
    auto self = weak.lock();
    if (!self) return;
    bool fetch = false;
    for (const auto& [mac, record] : self->quickBatch()) {
      if (record && !quickRecordHasMark(*record, kQuickLocalAddress)) fetch = true;
    }
    self->delayed_.cancel(kQuickFirstStepKey);
    self->delayed_.perform(kQuickFirstStepKey, kQuickFirstStepDelay, [weak, fetch] {
      auto node = weak.lock();
      if (!node) return;
      if (fetch) {
        node->fetchLocalAddress();
      } else {
        node->sendNodeIds();
      }
    });
  });
}

template <typename Step>
void ProvisionedMeshNode::startQuickStep(const char* banner) {
  if (!isConnected()) return handleDisconnect();
  if (banner) VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]:----------{}----------", banner);
  std::weak_ptr<QuickStepHost> host = std::static_pointer_cast<QuickStepHost>(shared_from_this());
  auto step = std::make_shared<Step>(weak_from_this(), host, meshState_);
  std::shared_ptr<QuickStepState> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(currentState_, step);
  }
  // The step it replaces ends here, outside the node's lock (its timers take their own).
  previous.reset();
  switchToState(step);
}

void ProvisionedMeshNode::fetchLocalAddress() { startQuickStep<QuickLocalAddressState>("0. fetch local address"); }
void ProvisionedMeshNode::sendNodeIds() { startQuickStep<QuickDestributeAddressState>("1. begin sendNodeIds"); }
void ProvisionedMeshNode::destributeKeyData() { startQuickStep<QuickDestributeKeyState>("2. begin destributeKeyData"); }
void ProvisionedMeshNode::comfirmReceiveProvisionData() {
  startQuickStep<QuickConfirmReveiceKeyState>("3. begin comfirmReceiveProvisionData");
}
void ProvisionedMeshNode::addGroupAddress() { startQuickStep<QuickAddGroupAddressState>(nullptr); }
void ProvisionedMeshNode::sendDelayUpdateTime() {
  startQuickStep<QuickDelayUpdateTimeState>("4. begin sendDelayUpdateTime");
}

void ProvisionedMeshNode::quickNodeSuccess() {
  std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> completed;
  std::vector<std::string> macs;
  for (const auto& [mac, record] : quickBatch()) {
    if (record && quickRecordHoldsYes(*record, kQuickComfirmReceiveKeySuccess)) {
      completed.push_back(record);
      macs.push_back(mac);
    }
  }
  VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]:----------5. begin nodeSuccess to next batch devices {}----------",
             fmt::join(macs, ","));
  if (auto d = quickDelegate()) d->nodeWithQuickProvisionCompleted(completed);
}

void ProvisionedMeshNode::handleDisconnect() {
  std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> completed;
  for (const auto& [mac, record] : quickBatch()) {
    if (!record) continue;
    if (quickRecordHoldsYes(*record, kQuickComfirmReceiveKeySuccess)) {
      completed.push_back(record);
    } else {
      quickErrorWithMac(mac, VanyxQuickErrorDisconnect, std::string(kQuickErrorDisconnectMessage));
    }
  }
  if (auto d = quickDelegate()) d->nodeWithQuickProvisionCompleted(completed);
}

// ---- sending and reporting ----

void ProvisionedMeshNode::sendMessageWithAddress(std::string_view destination, uint32_t opCode, const Bytes& payLoad) {
  const Bytes address = destination.size() == 4 ? vanyxsdk_dataFromHexString(destination) : Bytes{};
  if (address.size() != 2) {
    VANYX_LOGW(kQuickNodeLog, "[QUICK ACTIVATOR]: no quick message to destination {}", destination);
    return;
  }
  createSessionWithDestinationAddress(address, VanyxSIGMeshCommondModel::initWithOpCode(opCode, payLoad, false));
}

void ProvisionedMeshNode::receiveDeviceAddress(const std::string& address, const std::string& mac) {
  VANYX_LOGI(kQuickNodeLog, "[QUICK ACTIVATOR]:receiveDeviceAddress------------------------");
  if (auto d = quickDelegate()) d->configLocalAddress(address, mac);
}

void ProvisionedMeshNode::quickErrorWithMac(const std::string& mac, int64_t errorCode, const std::string& errorMsg) {
  const VanyxError error = quickNodeError(errorCode, errorMsg);
  auto d = quickDelegate();
  if (d && !mac.empty()) {
    const QuickBatchMap batch = quickBatch();
    const auto found = batch.find(mac);
    if (found != batch.end() && found->second) {
      quickSetRecordMark(*found->second, kQuickHasReportError, true);
      d->nodeWithQuickProvisionFailure(found->second, error);
    }
  }
  finishWithError(error);
}

std::optional<std::string> ProvisionedMeshNode::formerNodeIdOfMac(const std::string& mac) const {
  auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshState_->meshId());
  if (!manager || mac.empty()) return std::nullopt;
  for (const auto& device : manager->getCurrentSigMeshDeviceList()) {
    if (!device || quickLowercase(device->mac()) != quickLowercase(mac)) continue;
    return VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId());
  }
  return std::nullopt;
}

QuickStepHost::RealKeys ProvisionedMeshNode::realMeshKeys() const {
  // The mesh state answers the quick defaults while quick provisioning runs; the key message carries the
  // mesh's own keys and IV index, read without switching the quick values off.
  RealKeys keys;
  keys.netKey = meshState_->ownNetKey();
  keys.appKey = meshState_->ownFirstAppKey().value_or(Bytes{});
  keys.ivIndex = meshState_->ownIvIndex();
  keys.keyIndex = meshState_->keyIndex();
  keys.flags = meshState_->flags();
  // A mesh whose key index or flags were never set uses the primary key and no flags.
  if (keys.keyIndex.empty()) keys.keyIndex = Bytes{0x00, 0x00};
  if (keys.flags.empty()) keys.flags = Bytes{0x00};
  return keys;
}

uint8_t ProvisionedMeshNode::currentNid() const {
  const Bytes k2 = VanyxSDKOpenSSLHelper().calculateK2WithN(meshState_->netKey(), Bytes{0x00});
  return k2.empty() ? 0 : k2[0];
}

void ProvisionedMeshNode::requestGroupLocalId(std::function<void(std::optional<int64_t> localId)> done) {
  auto shared = std::make_shared<std::function<void(std::optional<int64_t>)>>(std::move(done));
  vanyxSIGMeshObjects()->groupAddress(
      meshState_->meshId(),
      [shared](uint32_t localId) { quickOnMain([shared, localId] { (*shared)(static_cast<int64_t>(localId)); }); },
      [shared](const VanyxError& error) {
        VANYX_LOGW(kQuickNodeLog, "[QUICK ACTIVATOR]: group address request failed: {}", error.message);
        quickOnMain([shared] { (*shared)(std::nullopt); });
      });
}

}  // namespace vanyx
