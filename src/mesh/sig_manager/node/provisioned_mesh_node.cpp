/*
 * Runs one proxy link to a mesh node, from connecting and subscribing to notifications to either
 * configuring the node or opening a control session. Outgoing messages are state objects handed to
 * switchToState, which starts them one by one on the task queue with a hold between starts, while
 * notified bytes go to whichever state is current. Configuration is a chain in which each status
 * handler starts the next step: composition, app key, one bind per chosen model, network transmit,
 * then proxyFinished. Decoded statuses enter through the two dispatch methods, which route them by
 * isProxyed and by type or opcode. The fields shared between queues sit behind mutex_, and
 * delegate and handler callbacks are made without holding it.
 */
#include "mesh/sig_manager/node/provisioned_mesh_node.h"

#include <algorithm>
#include <set>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_bytes.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/node/mesh_link_writes.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {
namespace {

// Byte order of model identifiers (two or four bytes), a shorter one before the longer one it begins. Written
// out: gcc 12 reports a bogus bound on the memcmp of the vector compare.
struct ModelIdentifierOrder {
  bool operator()(const Bytes& a, const Bytes& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    // Reached when one identifier begins the other: 10 00 against 10 00 07 D0 gives 2 < 4, so the
    // shorter comes first. Equal identifiers answer false both ways round, which is how the set
    // recognises a duplicate.
    return a.size() < b.size();
  }
};

constexpr std::string_view kNodeLog = kVanyxSmartBLEMeshKitLogModule;
constexpr const char* kCompositionGetKey = "compositionGet";
constexpr const char* kBindAppKeyKey = "bindAppKey";

std::string nodeHex(const Bytes& b) { return vanyxsdk_hexString(b); }
std::string nodeHex(const std::optional<Bytes>& b) { return b ? vanyxsdk_hexString(*b) : std::string(); }

// Copies the half-open range from..to, with the end cut to the buffer: 1..size of a five-byte
// payload gives its last four bytes. A start at or past the end gives an empty result, so callers
// need no length check before skipping a leading byte. `to` must not be below `from`.
Bytes nodeSlice(const Bytes& b, size_t from, size_t to) {
  if (from >= b.size()) return {};
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(std::min(to, b.size())));
}

// The length test comes first, so an empty or one-byte opcode simply does not match.
bool opStartsWith(const Bytes& opcode, uint8_t a, uint8_t b) {
  return opcode.size() >= 2 && opcode[0] == a && opcode[1] == b;
}

// Big-endian, the order mesh addresses have throughout this class: 0x0102 becomes 01 02. Bits
// above the low sixteen are dropped.
Bytes nodeAddressBytes(uint32_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

}  // namespace

// The initialisers of destinationAddress_ and writes_ read the members meshState_ and peripheral_,
// because the parameters of the same role have been moved from. Members are initialised in
// declaration order, so those two must stay declared ahead of their readers. Without a mesh state
// the destination is empty.
ProvisionedMeshNode::ProvisionedMeshNode(std::shared_ptr<VanyxBLEPeripheral> peripheral, Bytes deviceKey,
                                         std::shared_ptr<VanyxBLEAgent> agent,
                                         std::shared_ptr<MeshStateManager> meshState,
                                         std::weak_ptr<ProvisionedMeshNodeDelegate> delegate)
    : peripheral_(std::move(peripheral)),
      deviceKey_(std::move(deviceKey)),
      meshState_(std::move(meshState)),
      destinationAddress_(meshState_ ? meshState_->unicastAddr() : Bytes{}),
      taskQueue_(DispatchQueue::createOnSharedWorkers(std::string(kVanyxProvisionedMeshNodeTaskQueue))),
      delayed_(mainQueue()),
      writes_(MeshLinkWrites::create(peripheral_)),
      agent_(std::move(agent)),
      delegate_(std::move(delegate)) {}

std::shared_ptr<ProvisionedMeshNode> ProvisionedMeshNode::initWithBLEPeripheral(
    std::shared_ptr<VanyxBLEPeripheral> peripheral, Bytes deviceKey, std::shared_ptr<VanyxBLEAgent> agent,
    std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeDelegate> delegate) {
  std::shared_ptr<ProvisionedMeshNode> node(new ProvisionedMeshNode(std::move(peripheral), std::move(deviceKey),
                                                                    std::move(agent), std::move(meshState),
                                                                    std::move(delegate)));
  // Registration needs a shared_ptr to the node, which does not exist while the constructor runs,
  // hence the factory. A node made without an agent is registered later, by agent(), when it
  // fetches one.
  if (node->agent_) node->agent_->addDelegate(node);
  return node;
}

std::shared_ptr<ProvisionedMeshNode> ProvisionedMeshNode::initWithDevInfo(
    std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo, Bytes deviceKey,
    std::shared_ptr<VanyxBLEAgent> agent, std::shared_ptr<MeshStateManager> meshState,
    std::weak_ptr<ProvisionedMeshNodeDelegate> delegate) {
  // The peripheral is read out of devInfo here, before devInfo itself is moved into the node. A
  // null devInfo gives a node without a peripheral, which isConnected() reports as not connected.
  auto node = initWithBLEPeripheral(devInfo ? devInfo->peripheral : nullptr, std::move(deviceKey), std::move(agent),
                                    std::move(meshState), std::move(delegate));
  node->devInfo_ = std::move(devInfo);
  return node;
}

ProvisionedMeshNode::~ProvisionedMeshNode() {
  // Callbacks hold the node weakly, so one that is already on its way finds nothing to call;
  // cancelling just keeps the timers from outliving their use.
  holdTimer_.cancel();
  if (timeoutTimer_) timeoutTimer_->invalidate();
}

// ---- properties ----

std::string ProvisionedMeshNode::nodeId() const {
  std::lock_guard lock(mutex_);
  return nodeId_;
}

// Stores the id and, for a low-power node, settles who owns the manager's single low-power slot:
// this node takes a free slot, or disconnects when a node with a different id holds it.
void ProvisionedMeshNode::setNodeId(std::string nodeId) {
  {
    std::lock_guard lock(mutex_);
    nodeId_ = nodeId;
  }
  // The lookup reads the id back through nodeId(), so the new id must be stored and the lock
  // released by now. The flag is recomputed only while false: once a node counts as low power, a
  // later id does not undo it.
  if (!isLowPower()) setIsLowPower(isLowPowerProxyNode());
  if (!isLowPower()) return;
  auto manager = meshManager();
  if (!manager) return;
  // A mesh keeps at most one low-power proxy connection.
  auto lowPower = manager->lowPowerProxyNode();
  if (lowPower) {
    // A holder with the same id is not a rival, even if it is another object: this node then stays
    // connected and leaves the slot as it is.
    if (lowPower.get() != this && lowPower->nodeId() != nodeId) nodeShouldDisconnect();
    return;
  }
  // Taking the slot also withdraws the ordinary proxy node and the login mark, so the manager does
  // not keep presenting the earlier proxy as the one in use.
  manager->setLowPowerProxyNode(shared_from_this());
  manager->setLowPowerNodeId(nodeId);
  manager->setProxyNode(nullptr);
  manager->setIsLogin(false);
}

bool ProvisionedMeshNode::isLowPower() const {
  std::lock_guard lock(mutex_);
  return isLowPower_;
}

void ProvisionedMeshNode::setIsLowPower(bool v) {
  std::lock_guard lock(mutex_);
  isLowPower_ = v;
}

// Looks the node up in the device list of the manager's mesh, comparing ids after converting both
// to their mesh form, and asks whether the matching device's pcc marks it as low power. False
// without a manager.
bool ProvisionedMeshNode::isLowPowerProxyNode() const {
  auto manager = meshManager();
  if (!manager) return false;
  const auto mine = VanyxSmartMeshUtils::sigMeshNodeId(nodeId());
  // Stopping here also prevents a false match: a listed device whose id does not convert either
  // would compare equal to an empty result.
  if (!mine) return false;
  for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(manager->meshId())) {
    if (!device) continue;
    if (VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) == mine &&
        VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(device->pcc())) {
      return true;
    }
  }
  return false;
}

bool ProvisionedMeshNode::isConnected() const { return peripheral_ && peripheral_->isConnected(); }

void ProvisionedMeshNode::setDelegate(std::weak_ptr<ProvisionedMeshNodeDelegate> d) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(d);
}

void ProvisionedMeshNode::setReponseHandler(std::weak_ptr<ProvisionedMeshNodeResponseHandler> h) {
  std::lock_guard lock(mutex_);
  responseHandler_ = std::move(h);
}

// Turns the weak reference into a strong one for the length of the caller's use, so the delegate
// cannot be destroyed in the middle of a callback. Null once the delegate is gone, which callers
// must test.
std::shared_ptr<ProvisionedMeshNodeDelegate> ProvisionedMeshNode::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<ProvisionedMeshNodeResponseHandler> ProvisionedMeshNode::responseHandler() const {
  std::lock_guard lock(mutex_);
  return responseHandler_.lock();
}

std::shared_ptr<VanyxSIGMeshProxyState> ProvisionedMeshNode::cfgState() const {
  std::lock_guard lock(mutex_);
  return cfgState_;
}

// The code to report if the link drops during the running configuration step. Zero means no step
// is at risk, and a disconnect is then not reported as a configuration failure.
uint64_t ProvisionedMeshNode::proxyErrorCode() const {
  std::lock_guard lock(mutex_);
  return proxyErrorCode_;
}

void ProvisionedMeshNode::setProxyErrorCode(uint64_t code) {
  std::lock_guard lock(mutex_);
  proxyErrorCode_ = code;
}

std::vector<VanyxAppModelData> ProvisionedMeshNode::appModels() const {
  std::lock_guard lock(mutex_);
  return appModels_;
}

// Returns the agent, fetching it from the hub on first need if none was given. The node must be
// owned by a shared_ptr, since it registers itself as a delegate.
std::shared_ptr<VanyxBLEAgent> ProvisionedMeshNode::agent() {
  std::shared_ptr<VanyxBLEAgent> made;
  {
    std::lock_guard lock(mutex_);
    if (agent_) return agent_;
    agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    made = agent_;
  }
  // Done outside mutex_, so a delegate call made during registration can take the lock. Only the
  // call that fetched the agent gets here, as others return early.
  if (made) made->addDelegate(shared_from_this());
  return made;
}

// ---- connection ----

void ProvisionedMeshNode::start() {
  // Type 0 takes the standard connection below and type 1 the quick one, whose writes go to
  // service 7FDD. Any other value starts nothing.
  if (activatorType == 0) {
    startWithStandard();
  } else if (activatorType == 1) {
    startWithQuick();
  }
}

void ProvisionedMeshNode::startWithStandard() {
  VANYX_LOGI(kNodeLog, "Provisioned Mesh Node Connecting...");
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  {
    std::lock_guard lock(mutex_);
    // A repeated start replaces the earlier guard; otherwise the old timer could report a timeout
    // against the new attempt.
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_ = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(kConnectGuardSeconds, false, mainQueue(),
                                                                          [weak] {
                                                                            if (auto self = weak.lock())
                                                                              self->connectTimeout();
                                                                          });
  }
  auto a = agent();
  // The guard timer is already running at this point, so a start without an agent still ends in a
  // report: connectTimeout() delivers 701.
  if (!a) return;
  a->connectPeripheral(peripheral_, "2ADE", "1828", kAgentConnectTimeoutSeconds,
                       [weak](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>& error) {
                         auto self = weak.lock();
                         if (!self) return;
                         {
                           // Whatever the outcome, the guard stops first, so an attempt that has
                           // been answered is not reported as timed out later.
                           std::lock_guard lock(self->mutex_);
                           if (self->timeoutTimer_) self->timeoutTimer_->invalidate();
                         }
                         if (error) {
                           self->finishWithError(*error);
                         } else {
                           self->prepareNotifyAndDelayWriteForProxy();
                         }
                       });
}

void ProvisionedMeshNode::connectTimeout() {
  nodeShouldDisconnect();
  finishWithErrorCode(701);
}

void ProvisionedMeshNode::prepareNotifyAndDelayWriteForProxy() {
  // Subscribing comes before any message is sent, since answers arrive as notifications and an
  // early one would otherwise be missed.
  startListenPeriphalNotifyData();
  if (!isProxyed) {
    // Set before the pause rather than with the request, so a link lost during these 500 ms is
    // already reported as 713.
    setProxyErrorCode(713);
    std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
    // Drops a request still pending from an earlier connection, leaving one composition request
    // per connection.
    delayed_.cancel(kCompositionGetKey);
    delayed_.perform(kCompositionGetKey, std::chrono::milliseconds(500), [weak] {
      if (auto self = weak.lock()) self->compositionGet();
    });
    return;
  }
  // A node that counts as configured but lacks the mesh proxy service cannot carry a session, so
  // the link is closed. The delegate learns of it through the disconnect, not as a configuration
  // failure.
  if (!peripheral_ || !VanyxSmartMeshUtils::has1828Service(*peripheral_)) {
    if (auto a = agent()) a->disconnectPeripheral(peripheral_);
    VANYX_LOGI(kNodeLog, "device don't contain 1828 service, disconnect");
    return;
  }
  VANYX_LOGI(kNodeLog, " Aleady proxyed, connect and control");
  if (auto d = delegate()) d->nodeProxyed(*this);
  // Queued ahead of the session, so the request for the id runs first and the session starts after
  // the hold. The id is tested after nodeProxyed, which gives the delegate the chance to set it.
  if (nodeId().empty()) getConnectedPeripheralNodeId();
  convertSleep();
}

void ProvisionedMeshNode::startListenPeriphalNotifyData() {
  auto a = agent();
  if (!a) return;
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  a->notifyData(true, peripheral_, "2ADE", "1828", [weak](const Bytes& data, const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    if (!self) return;
    if (error) {
      VANYX_LOGW(kNodeLog, "ProvisionedMeshNode didUpdateValue notify data error : {}", error->message);
      return;
    }
    // The state is looked up for each notification, not captured at subscription, so data reaches
    // the state current at that moment. Data that arrives before the first state has started is
    // dropped.
    if (auto state = self->cfgState()) state->handleRecivedData(data);
  });
}

void ProvisionedMeshNode::stopListenPeriphalNotifyData() {
  if (auto a = agent()) a->notifyData(false, peripheral_, "2ADE", "1828", nullptr);
}

// Queues a state and starts the runner if it is idle; callable from any queue. With A, B and C
// handed over in quick succession, A starts the runner, B begins one hold after A has executed,
// and C one hold after B. A null state is ignored.
void ProvisionedMeshNode::switchToState(std::shared_ptr<VanyxSIGMeshProxyState> state) {
  if (!state) return;
  bool kick = false;
  {
    std::lock_guard lock(mutex_);
    pendingSwitches_.push_back(std::move(state));
    // switching_ stays true from the first state until a run finds the queue empty, so there is a
    // single runner and two states cannot start side by side.
    if (!switching_) {
      switching_ = true;
      kick = true;
    }
  }
  if (!kick) return;
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  taskQueue_->async([weak] {
    if (auto self = weak.lock()) self->runNextSwitch();
  });
}

// On the task queue: the next waiting state becomes current and executes; the one after it starts no
// sooner than the hold later. The queue is never blocked while holding.
void ProvisionedMeshNode::runNextSwitch() {
  std::shared_ptr<VanyxSIGMeshProxyState> next;
  std::shared_ptr<VanyxSIGMeshProxyState> previous;
  {
    std::lock_guard lock(mutex_);
    // The hold also follows the last state, and the run after it lands here. A state queued during
    // that hold therefore waits it out instead of starting at once.
    if (pendingSwitches_.empty()) {
      switching_ = false;
      return;
    }
    next = std::move(pendingSwitches_.front());
    pendingSwitches_.pop_front();
    // The new state becomes current before it executes, so an answer that comes back quickly is
    // already handed to it.
    previous = std::exchange(cfgState_, next);
  }
  // The state it replaces ends outside the node's lock: a state's timers take their own lock.
  previous.reset();
  next->execute();
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  auto hold = TimerService::shared().schedule(taskQueue_, kSwitchHold, [weak] {
    if (auto self = weak.lock()) self->runNextSwitch();
  });
  // Kept so that the destructor can cancel a hold that is still running.
  std::lock_guard lock(mutex_);
  holdTimer_ = std::move(hold);
}

// Opens a session with the node's own address and no message to send. It follows both a completed
// configuration and a reconnection to a node that is already configured.
void ProvisionedMeshNode::convertSleep() {
  switchToState(VanyxSIGMeshSessionState::initWithTargetProxyNode(weak_from_this(), meshState_, destinationAddress_));
}

void ProvisionedMeshNode::createSessionWithDestinationAddress(const Bytes& destination,
                                                              std::shared_ptr<VanyxSIGMeshCommondModel> message) {
  switchToState(VanyxSIGMeshSessionState::initWithTargetProxyNode(weak_from_this(), meshState_, destination,
                                                                  std::move(message)));
}

void ProvisionedMeshNode::createConfigatorWithDestinationAddress(const Bytes& destination, const Bytes& deviceKey,
                                                                 std::shared_ptr<VanyxSIGMeshCommondModel> message) {
  // The key and the destination belong to the node being configured, which may be another node
  // reached through this proxy. Unlike configStep, no retry count and no timeout handler are set
  // here.
  switchToState(VanyxSIGMeshConfigatorState::initWithTargetProxyNode(weak_from_this(), deviceKey, destination,
                                                                     meshState_, std::move(message)));
}

void ProvisionedMeshNode::getMeshOnlineState() {
  // 0x8201 is Generic OnOff Get and 0xFFFF the all-nodes address, so every node that hears it may
  // answer. The answers are 0x8204 statuses, which end in receivedGenericOnOffStatusMessage.
  createSessionWithDestinationAddress(Bytes{0xFF, 0xFF}, VanyxSIGMeshCommondModel::initWithOpCode(0x8201, {}, false));
}

void ProvisionedMeshNode::getConnectedPeripheralNodeId() {
  // A proxy configuration message goes to the unassigned address 0x0000, because it ends at the
  // directly connected proxy and is not relayed into the mesh. It needs no device key, hence the
  // empty one.
  auto state = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
      weak_from_this(), Bytes{}, Bytes{0x00, 0x00}, meshState_,
      VanyxSIGMeshCommondModel::initWithOpCode(VanyxSIGMeshCommondModel::kProxyFilterSetupOpCode, Bytes{0x00, 0x00},
                                               false));
  switchToState(std::move(state));
}

bool ProvisionedMeshNode::writeData(const Bytes& data) {
  // 2ADD is the characteristic that carries data into the proxy, the counterpart of 2ADE, whose
  // notifications carry it out. The activator type selects just the service it is looked up in.
  return writeDataTo(data, "2ADD", activatorType == 1 ? "7FDD" : "1828");
}

// True means the link took the data or that it waits in order behind earlier pieces, not that the
// node received it. False means nothing was kept: the link is down or there is no agent.
bool ProvisionedMeshNode::writeDataTo(const Bytes& data, std::string_view charactUUID, std::string_view serviceUUID) {
  if (!isConnected()) {
    VANYX_LOGE(kNodeLog, "sigmesh disconnect send msg fail");
    return false;
  }
  return writes_->write(agent(), data, charactUUID, serviceUUID);
}

bool ProvisionedMeshNode::writeHexDataString(std::string_view text) { return writeData(vanyxsdk_dataFromHexString(text)); }

size_t ProvisionedMeshNode::maximumWriteValueLength() const {
  auto platform = peripheral_ ? peripheral_->cbPeripheral() : nullptr;
  // 20 is what the smallest Bluetooth LE ATT packet leaves for a write: 23 bytes less a three-byte
  // header.
  return platform ? platform->maximumWriteValueLength(BleWriteType::withoutResponse) : 20;
}

void ProvisionedMeshNode::nodeShouldDisconnect() {
  if (auto a = agent()) a->disconnectPeripheral(peripheral_);
}

// Puts the same text in the message and in the info entry: 703 gives "proxy failed code is 703",
// with 703 as the numeric code.
VanyxError ProvisionedMeshNode::errorWithErrorCode(uint64_t code) {
  const std::string text = "proxy failed code is " + std::to_string(code);
  Value info = Value::object();
  info[std::string(kVanyxErrorDescriptionKey)] = text;
  return VanyxError(std::string(kVanyxMeshProxyErrorDomain), static_cast<int64_t>(code), text, std::move(info));
}

void ProvisionedMeshNode::finishWithErrorCode(uint64_t code) {
  auto error = errorWithErrorCode(code);
  VANYX_LOGE(kNodeLog, "Proxyed failed, error is {}", error.message);
  finishWithError(error);
}

void ProvisionedMeshNode::finishWithError(const VanyxError& error) {
  setProxyErrorCode(0);  // a later disconnect reports no second failure
  if (auto d = delegate()) d->nodeProvisionedConfigFailed(*this, error);
}

// Reaches the current state only; a state still waiting in pendingSwitches_ keeps its timeout
// handler.
void ProvisionedMeshNode::cancelCurrentTimeout() {
  if (auto state = cfgState()) state->cancelTimeoutHandler();
}

void ProvisionedMeshNode::onCentralDidDisconnecteFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  // The report may concern another peripheral of the same agent, so it is matched by UUID and not
  // by object.
  if (!peripheral || !peripheral_ || peripheral->UUIDString() != peripheral_->UUIDString()) return;
  VANYX_LOGI(kNodeLog, "sig mesh disconnected ~  {}", peripheral->UUIDString());
  if (!isProxyed) {
    cancelCurrentTimeout();
    // A nonzero code means a configuration step was under way. A link lost while a model is being
    // bound gives the delegate a failure with 717 and then nodeDisconnected. The timeout is
    // cancelled first, so the same step does not fail a second time.
    if (const uint64_t code = proxyErrorCode(); code != 0) finishWithErrorCode(code);
  }
  if (auto d = delegate()) d->nodeDisconnected(*this);
}

// ---- configuration ----

std::shared_ptr<VanyxSIGMeshConfigatorState> ProvisionedMeshNode::configStep(
    std::shared_ptr<VanyxSIGMeshCommondModel> message, uint64_t timeoutCode) {
  // Builds the state for one configuration step, sent to this node under its own device key. A
  // step has two failure codes, one for silence, passed in here, and one for a lost link, set by
  // the caller: composition 703 and 713, app key 705 and 714, model bind 711 and 717, network
  // transmit 707 and 715.
  auto state = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(weak_from_this(), deviceKey_, destinationAddress_,
                                                                    meshState_, std::move(message));
  state->setRetryTimes(3);
  // The node owns its states, and a state owns this handler. A strong reference here would close
  // that circle and keep the node alive.
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  state->setTimeoutHandler([weak, timeoutCode] {
    if (auto self = weak.lock()) self->finishWithErrorCode(timeoutCode);
  });
  return state;
}

void ProvisionedMeshNode::compositionGet() {
  setProxyErrorCode(713);
  // 0x8008 is Composition Data Get. Page 0xFF asks for the highest page the node has, so the page
  // count need not be known beforehand.
  switchToState(configStep(VanyxSIGMeshCommondModel::initWithOpCode(0x8008, Bytes{0xFF}, false), 703));
}

void ProvisionedMeshNode::receivedCompositionData(const std::shared_ptr<CompositionStatusMessage>& message) {
  VANYX_LOGI(kNodeLog, "received composition data");
  VANYX_LOGI(kNodeLog, "company identifier:{}", nodeHex(message->companyIdentifier));
  VANYX_LOGI(kNodeLog, "product identifier:{}", nodeHex(message->productIdentifier));
  VANYX_LOGI(kNodeLog, "product version:{}", nodeHex(message->productVersion));
  VANYX_LOGI(kNodeLog, "feature flags:{}", nodeHex(message->features));
  VANYX_LOGI(kNodeLog, "elements count: {}", message->elements.size());
  // The step has been answered; left running, its timeout would end the configuration with 703
  // while the next step is being prepared.
  cancelCurrentTimeout();
  {
    // Stored before the next step is scheduled: initAppModels reads the elements from here, and
    // proxyFinished hands the composition to the delegate.
    std::lock_guard lock(mutex_);
    compostion_ = message;
  }
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  delayed_.perform(kBindAppKeyKey, std::chrono::milliseconds(250), [weak] {
    if (auto self = weak.lock()) self->bindAppKey();
  });
}

// Gives the node the app key. Binding models to that key comes afterwards, one by one, through
// bindAppModelWithModelData. The answer arrives in receivedAppKeyStatusData.
void ProvisionedMeshNode::bindAppKey() {
  setProxyErrorCode(714);
  const Bytes appKey = meshState_->firstAppKey().value_or(Bytes{});
  switchToState(configStep(VanyxSIGMeshCommondModel::initWithAppKeyData(appKey, Bytes{0x00, 0x00}, meshState_->keyIndex()),
                           705));
}

void ProvisionedMeshNode::receivedAppKeyStatusData(const std::shared_ptr<StatusMessageProtocol>& message) {
  // The cast is unchecked: the dispatch method has already established the type, and a caller that
  // has not must not come here.
  auto status = std::static_pointer_cast<AppKeyStatusMessage>(message);
  cancelCurrentTimeout();
  // Status bytes above 0x11 have no Mesh Profile meaning and count as success.
  if (status->statusCode != 0 && status->statusCode <= 0x11) {
    VANYX_LOGW(kNodeLog, "App key add error : {}", status->statusCode);
    finishWithErrorCode(704);
    return;
  }
  VANYX_LOGI(kNodeLog, "add app key completion ");
  // Must run before the list is read, as it is what fills it. An empty list skips binding and goes
  // straight to the last step.
  initAppModels();
  auto models = appModels();
  if (models.empty()) {
    meshNetworkTransmitSet();
  } else {
    bindAppModelWithModelData(models.front());
  }
}

// Works out which model to bind on which element, in sending order. Without a composition the list
// stays as it was.
void ProvisionedMeshNode::initAppModels() {
  std::shared_ptr<CompositionStatusMessage> composition;
  {
    std::lock_guard lock(mutex_);
    composition = compostion_;
  }
  if (!composition) return;
  const std::string mac = devInfo_ ? devInfo_->mac : std::string();
  const uint32_t productId = static_cast<uint32_t>(mesh_bytes::u16(composition->productIdentifier));
  // A device recognised by its MAC whose product identifier has bit 0x200 set gets no binds:
  // 0x0201 matches, 0x0101 does not. The list is left untouched, so on a fresh node it is empty
  // and configuration moves on to network transmit.
  if (!mac.empty() && VanyxSmartMeshUtils::isVanyxDeviceByMac(mac) && (productId & 0x200)) {
    VANYX_LOGI(kNodeLog, "ignore bind model");
    return;
  }
  std::vector<VanyxAppModelData> models;
  const auto prepared = meshState_->prepareAppModels();
  const auto custom = listOfCustomModelId();
  const uint32_t base = mesh_bytes::u16(destinationAddress_);
  for (size_t i = 0; i < composition->elements.size(); ++i) {
    // Elements have consecutive addresses from the node's unicast address: with base 0x0005, the
    // third element (i = 2) is 00 07.
    const Bytes element = nodeAddressBytes(base + static_cast<uint32_t>(i));
    // A set keeps each identifier once per element, in byte order.
    std::set<Bytes, ModelIdentifierOrder> chosen(custom.begin(), custom.end());
    // The delegate's custom models are in the set for each element, whether or not the composition
    // lists them. A model from the composition is added only if the mesh state has prepared it.
    for (const auto& m : composition->elements[i].allSigAndVendorModels()) {
      if (std::find(prepared.begin(), prepared.end(), m) != prepared.end()) chosen.insert(m);
    }
    for (const auto& m : chosen) {
      // An empty identifier names no model, and its bind could not be matched to an answer.
      if (!m.empty()) models.push_back(VanyxAppModelData{element, m});
    }
  }
  std::string text;
  for (const auto& m : models) text += nodeHex(m.destinationAddress) + "/" + nodeHex(m.modelIdentifier) + " ";
  VANYX_LOGI(kNodeLog, "initAppModels {}", text);
  // Locked just for the final assignment. The lists above call the delegate, which may well call
  // back into this node.
  std::lock_guard lock(mutex_);
  appModels_ = std::move(models);
}

// Turns the delegate's numbers into big-endian bytes. No delegate or no list means no custom
// models.
std::vector<Bytes> ProvisionedMeshNode::listOfCustomModelId() {
  auto d = delegate();
  if (!d) return {};
  auto list = d->listOfCustomModelIdOfproxyNode(*this);
  if (!list) return {};
  std::vector<Bytes> out;
  for (uint64_t number : *list) {
    // A 64-bit number has at most 16 hex digits, so with the terminator 24 characters are enough.
    char buf[24];
    std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(number));
    std::string digits = buf;
    // The hex parser works on pairs of digits, and printing drops a leading zero: 0x7D00004 prints
    // as 7d00004 and becomes 07d00004, that is 07 D0 00 04. 0x1000 already has an even count and
    // gives 10 00.
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    out.push_back(vanyxsdk_dataFromHexString(digits));
  }
  return out;
}

// Sends the bind for one model. The entry stays at the front of appModels_ until its status
// arrives, because receivedModelAppStatus compares the answer with it.
void ProvisionedMeshNode::bindAppModelWithModelData(const VanyxAppModelData& model) {
  setProxyErrorCode(717);
  VANYX_LOGI(kNodeLog, "bind app model {} --- dest {} \n", nodeHex(model.modelIdentifier), nodeHex(model.destinationAddress));
  switchToState(configStep(VanyxSIGMeshCommondModel::initWithElementAddress(model.destinationAddress, Bytes{0x00, 0x00},
                                                                            model.modelIdentifier),
                           711));
}

void ProvisionedMeshNode::receivedModelAppStatus(const std::shared_ptr<StatusMessageProtocol>& message) {
  auto status = std::static_pointer_cast<ModelAppStatusMessage>(message);
  cancelCurrentTimeout();
  if (status->statusCode != 0 && status->statusCode <= 0x11) {
    VANYX_LOGW(kNodeLog, "Binding model app key error : {}", status->statusCode);
    finishWithErrorCode(710);
    return;
  }
  VANYX_LOGI(kNodeLog, " Binding model app key success ");
  VANYX_LOGI(kNodeLog, "AppKeyIndex: {}", nodeHex(status->appKeyIndex));
  VANYX_LOGI(kNodeLog, "Element Addr: {}", nodeHex(status->elementAddress));
  VANYX_LOGI(kNodeLog, "ModelIdentifier: {}", nodeHex(status->modelIdentifier));
  VANYX_LOGI(kNodeLog, "Source addr: {}", nodeHex(status->sourceAddress()));
  std::optional<VanyxAppModelData> next;
  bool matched = false;
  {
    // The finished entry is removed and the next one copied under a single lock; the sending
    // happens after release. With 1000 and 1300 in the list, a status for 1000 removes it and
    // hands over 1300.
    std::lock_guard lock(mutex_);
    if (!appModels_.empty() && appModels_.front().modelIdentifier == status->modelIdentifier) {
      matched = true;
      appModels_.erase(appModels_.begin());
      if (!appModels_.empty()) next = appModels_.front();
    }
  }
  // The status answers something other than the bind in progress, or no bind is left. The order
  // can no longer be relied on, so the configuration ends with 710.
  if (!matched) {
    VANYX_LOGW(kNodeLog, "Failed. modelAppStatusData.modelIdentifier : {}", nodeHex(status->modelIdentifier));
    finishWithErrorCode(710);
    return;
  }
  if (next) {
    bindAppModelWithModelData(*next);
  } else {
    meshNetworkTransmitSet();
  }
}

// The last step, reached once the list of models is used up or when it was empty from the start.
void ProvisionedMeshNode::meshNetworkTransmitSet() {
  setProxyErrorCode(715);
  switchToState(configStep(VanyxSIGMeshCommondModel::initWithTransmitCount(Bytes{0x05}, Bytes{0x0a}), 707));
}

void ProvisionedMeshNode::receivedNetworkTransmitStatusMessage(const std::shared_ptr<StatusMessageProtocol>&) {
  // The arrival of the status is enough: its content is not examined, and the configuration counts
  // as complete.
  cancelCurrentTimeout();
  proxyFinished();
}

void ProvisionedMeshNode::proxyFinished() {
  // Cleared before the delegate is told, so a link that drops from here on is an ordinary
  // disconnect and not a failed configuration.
  setProxyErrorCode(0);
  std::shared_ptr<CompositionStatusMessage> composition;
  {
    std::lock_guard lock(mutex_);
    composition = compostion_;
  }
  if (auto d = delegate()) d->nodeProvisionedConfigCompleted(*this, composition);
  convertSleep();
}

// ---- dispatch ----

void ProvisionedMeshNode::receivedConfigStautsMessage(const std::shared_ptr<StatusMessageProtocol>& message) {
  // While the node is being configured, composition, app key, model bind and network transmit
  // statuses drive the chain. Once it is proxyed they answer single commands and go to the
  // response handler as raw opcode and payload. Subscription, reset, identify and group list
  // statuses have their own handlers in both cases.
  if (!message) return;
  StatusMessageProtocol* m = message.get();
  if (auto composition = std::dynamic_pointer_cast<CompositionStatusMessage>(message)) {
    if (isProxyed) return receivedCustomStatusMessage(message);
    {
      std::lock_guard lock(mutex_);
      // A request that is retried can be answered more than once. Without this check a second
      // composition would start a second chain beside the first.
      if (hasRecived_) return;
      hasRecived_ = true;
    }
    return receivedCompositionData(composition);
  }
  if (dynamic_cast<AppKeyStatusMessage*>(m)) {
    return isProxyed ? receivedCustomStatusMessage(message) : receivedAppKeyStatusData(message);
  }
  if (dynamic_cast<ModelAppStatusMessage*>(m)) {
    return isProxyed ? receivedCustomStatusMessage(message) : receivedModelAppStatus(message);
  }
  if (dynamic_cast<ModelPublicationStatusMessage*>(m)) {
    if (isProxyed) receivedCustomStatusMessage(message);
    return;
  }
  if (dynamic_cast<ModelSubscriptionStatusMessage*>(m)) {
    receivedModelSubsrciptionStatus(message);
    if (isProxyed) receivedCustomStatusMessage(message);
    return;
  }
  if (dynamic_cast<NetworkTransmitStatusMessage*>(m)) {
    return isProxyed ? receivedCustomStatusMessage(message) : receivedNetworkTransmitStatusMessage(message);
  }
  if (dynamic_cast<NodeResetStatusMessage*>(m)) {
    receivedNodeResetStatus(message);
    if (isProxyed) receivedCustomStatusMessage(message);
    return;
  }
  if (dynamic_cast<NodeIdentifyStatusMessage*>(m)) {
    receivedMeshNodeIdentifySetStatusMessage(message);
    if (isProxyed) receivedCustomStatusMessage(message);
    return;
  }
  if (dynamic_cast<VendorModelSubscriptionListMessage*>(m)) {
    receivedGroupListMessgae(message);
    if (isProxyed) receivedCustomStatusMessage(message);
    return;
  }
  // Types without a handler of their own are still passed on raw once the node is proxyed; during
  // configuration they are dropped.
  if (isProxyed) receivedCustomStatusMessage(message);
}

void ProvisionedMeshNode::receivedControlStautsMessage(const std::shared_ptr<StatusMessageProtocol>& message) {
  auto control = std::dynamic_pointer_cast<VanyxControlStatusMessage>(message);
  if (!control) {
    VANYX_LOGW(kNodeLog, "received invaild control message {}", message ? nodeHex(message->vendorOpCode()) : std::string());
    return;
  }
  const Bytes& op = control->opCode;
  // With no opcode, no payload and no vendor opcode there is nothing to route by and nothing to
  // report.
  if (op.empty() && control->payload.empty() && !control->vendorOpCode()) {
    VANYX_LOGW(kNodeLog, "received invaild control message {}, data is invaild", nodeHex(op));
    return;
  }
  // These five are the standard statuses: Generic OnOff, Light Lightness, Light CTL Temperature,
  // Light HSL and Light CTL. They are handled the same way whether or not the node is proxyed.
  if (opStartsWith(op, 0x82, 0x04)) return receivedGenericOnOffStatusMessage(*control);
  if (opStartsWith(op, 0x82, 0x4E)) return receivedLightnessStatusMessage(*control);
  if (opStartsWith(op, 0x82, 0x66)) return receivedLightCTLTemperatureStatusMessage(*control);
  if (opStartsWith(op, 0x82, 0x78)) return receivedLightHSLStatusMessage(*control);
  if (opStartsWith(op, 0x82, 0x60)) return receivedLightCTLStatusMessage(*control);
  // One vendor opcode has three meanings by phase, so the order of these tests matters: a device
  // report when proxyed, group data for the delegate during standard activation, and otherwise a
  // quick status further down.
  const bool vendorData = opStartsWith(op, 0xCD, 0xD0);
  if (vendorData && isProxyed) return receivedVendorStatusMessage(*control);
  if (vendorData && meshState_->standardActiving()) {
    // The delegate gets the source address followed by the payload without its first byte: source
    // 00 05 with payload 07 01 02 gives 00 05 01 02.
    Bytes data = control->sourceAddress();
    const Bytes rest = nodeSlice(control->payload, 1, control->payload.size());
    data.insert(data.end(), rest.begin(), rest.end());
    VANYX_LOGI(kNodeLog, "message:{}", nodeHex(data));
    if (auto d = delegate()) d->nodeProvisionedConfigGroup(*this, data);
    return;
  }
  if (opStartsWith(op, 0xCB, 0xD0) || opStartsWith(op, 0xCE, 0xD0)) return receivedTidMessage(*control);
  // CD D0 gets this far only when the node is neither proxyed nor in standard activation. The
  // others are C1 to C7 followed by D0.
  if (vendorData || (op.size() >= 2 && op[0] >= 0xC1 && op[0] <= 0xC7 && op[1] == 0xD0)) {
    return receivedQuickStatusMessage(*control);
  }
  VANYX_LOGI(kNodeLog, "received control message {}, opcode is {}", nodeHex(control->payload), nodeHex(op));
  receivedCustomStatusMessage(message);
}

void ProvisionedMeshNode::receivedGenericOnOffStatusMessage(const VanyxControlStatusMessage& m) {
  const Bytes& p = m.payload;
  if (p.empty()) {
    VANYX_LOGW(kNodeLog, "received invaild control message {}, data is invaild", nodeHex(m.opCode));
    return;
  }
  // A longer status carries the present state and then the target. The target wins, so a light
  // that is on and turning off (01 00 and a time) is reported as 00.
  const Bytes value{p.size() >= 2 ? p[1] : p[0]};
  if (auto h = responseHandler()) h->proxyNodeReceivedGenericOnOffStatus(*this, value, m.sourceAddress());
}

void ProvisionedMeshNode::receivedLightnessStatusMessage(const VanyxControlStatusMessage& m) {
  const Bytes& p = m.payload;
  // Present lightness (2 bytes), or present, target and remaining time (5): a payload of any other
  // length does not carry the field the handler reads.
  if (p.size() < 2 || p.size() == 3) {
    VANYX_LOGW(kNodeLog, "received invaild control message {}, data is invaild", nodeHex(m.opCode));
    return;
  }
  // Wire values are little-endian and the handler gets big-endian: 34 12 becomes 12 34. With four
  // bytes or more the target is taken, so a fading light is reported at the level it is heading
  // for.
  const Bytes value = p.size() >= 4 ? Bytes{p[3], p[2]} : Bytes{p[1], p[0]};
  VANYX_LOGI(kNodeLog, "received Lightness Message -- {}  ---  soruce node : {}", nodeHex(value), nodeHex(m.sourceAddress()));
  if (auto h = responseHandler()) h->proxyNodeReceivedLightnessStatus(*this, value, m.sourceAddress());
}

void ProvisionedMeshNode::receivedLightCTLTemperatureStatusMessage(const VanyxControlStatusMessage& m) {
  const Bytes& p = m.payload;
  if (p.size() < 2) {
    VANYX_LOGW(kNodeLog, "received invaild control message {}, data is invaild", nodeHex(m.opCode));
    return;
  }
  // The first field is used even when a target follows, unlike for lightness. Bytes 20 03 are
  // handed over as 03 20.
  if (auto h = responseHandler()) h->proxyNodeReceivedLightCTLTemperatureStatus(*this, Bytes{p[1], p[0]}, m.sourceAddress());
}

void ProvisionedMeshNode::receivedLightCTLStatusMessage(const VanyxControlStatusMessage& m) {
  const Bytes& p = m.payload;
  // Both present values are needed, two bytes each. One message then becomes two callbacks,
  // lightness first, so the handler needs no separate case for the combined status.
  if (p.size() < 4) {
    VANYX_LOGW(kNodeLog, "received invaild control message {}, data is invaild", nodeHex(m.opCode));
    return;
  }
  const Bytes lightness{p[1], p[0]};
  const Bytes temperature{p[3], p[2]};
  auto h = responseHandler();
  VANYX_LOGI(kNodeLog, "received Light CTL Message lightness: {}  ---  soruce node : {}", nodeHex(lightness), nodeHex(m.sourceAddress()));
  if (h) h->proxyNodeReceivedLightnessStatus(*this, lightness, m.sourceAddress());
  VANYX_LOGI(kNodeLog, "received Light CTL Message temperature: {}  ---  soruce node : {}", nodeHex(temperature),
             nodeHex(m.sourceAddress()));
  if (h) h->proxyNodeReceivedLightCTLTemperatureStatus(*this, temperature, m.sourceAddress());
}

void ProvisionedMeshNode::receivedLightHSLStatusMessage(const VanyxControlStatusMessage& m) {
  const Bytes& p = m.payload;
  // Three values of two bytes each. On the wire lightness comes first, then hue and saturation,
  // whereas the handler takes lightness last.
  if (p.size() < 6) return;
  const Bytes lightness{p[1], p[0]};
  const Bytes hue{p[3], p[2]};
  const Bytes saturation{p[5], p[4]};
  VANYX_LOGI(kNodeLog, "received Light HSL Message hue: {}  saturation: {}  lightness: {} ---  soruce node : {}", nodeHex(hue),
             nodeHex(saturation), nodeHex(lightness), nodeHex(m.sourceAddress()));
  if (auto h = responseHandler()) h->proxyNodeReceivedLightHSLStatus(*this, hue, saturation, lightness, m.sourceAddress());
}

void ProvisionedMeshNode::receivedVendorStatusMessage(const VanyxControlStatusMessage& m) {
  const Bytes& p = m.payload;
  auto h = responseHandler();
  // Exactly two bytes is the light model report, with the model in the second. Other lengths,
  // empty included, go on as custom vendor data.
  if (p.size() == 2) {
    const Bytes model{p[1]};
    VANYX_LOGI(kNodeLog, "received Light Model Message model: {} ---  soruce node : {}", nodeHex(model), nodeHex(m.sourceAddress()));
    if (h) h->proxyNodeReceivedLightModelStatus(*this, model, m.sourceAddress());
    return;
  }
  const Bytes parameters = nodeSlice(p, 1, p.size());
  VANYX_LOGI(kNodeLog, "received Custom vendor Message model: {} ---  soruce node : {}", nodeHex(parameters),
             nodeHex(m.sourceAddress()));
  if (!h) return;
  // The same message is delivered in two forms: the payload without its first byte, then the
  // vendor opcode with the vendor payload.
  h->proxyNodeReceivedCustomVendorStatus(*this, parameters, m.sourceAddress());
  h->proxyNodeReceivedCustomOpCode(*this, m.vendorOpCode().value_or(Bytes{}), m.vendorPayload().value_or(Bytes{}),
                                   m.sourceAddress());
}

void ProvisionedMeshNode::receivedTidMessage(const VanyxControlStatusMessage& m) {
  auto manager = meshManager();
  if (opStartsWith(m.opCode, 0xCE, 0xD0)) {
    // This opcode carries the data itself, after two leading bytes that are skipped. A shorter
    // payload hands the manager an empty buffer.
    const Bytes payload = m.vendorPayload().value_or(Bytes{});
    if (manager) manager->parseReceivedData(nodeSlice(payload, 2, payload.size()), m.sourceAddress());
    return;
  }
  // The other opcode merely acknowledges an earlier message by its tid. After the skipped first
  // byte come the tid and an error byte, so fewer than two bytes cannot be read.
  const Bytes rest = nodeSlice(m.payload, 1, m.payload.size());
  if (rest.size() < 2) return;
  const uint8_t tid = rest[0];
  const uint8_t error = rest[1];
  if (error != 0) {
    VANYX_LOGI(kNodeLog, "tid {} answered error {}", tid, error);
    return;
  }
  // A successful answer does not repeat the data, so what was stored under the tid is parsed as if
  // the node had reported it. Payload 07 2A 00 gives tid 42 without error and looks up the key
  // "42". This is a copy of the map, so the entry remains in the mesh state, and an unknown tid is
  // ignored.
  const auto pending = meshState_->tidMessage();
  auto it = pending.find(std::to_string(tid));
  if (it != pending.end() && manager) manager->parseReceivedData(it->second, m.sourceAddress());
}

void ProvisionedMeshNode::receivedCustomStatusMessage(const std::shared_ptr<StatusMessageProtocol>& message) {
  // Absent vendor fields are passed on as empty bytes, so the handler must expect an empty opcode.
  // The message itself must not be null.
  const Bytes op = message->vendorOpCode().value_or(Bytes{});
  const Bytes payload = message->vendorPayload().value_or(Bytes{});
  VANYX_LOGI(kNodeLog, "received custom Message opCode: {}  payload: {}  sourceAddress: {}", nodeHex(op), nodeHex(payload),
             nodeHex(message->sourceAddress()));
  if (auto h = responseHandler()) h->proxyNodeReceivedCustomOpCode(*this, op, payload, message->sourceAddress());
}

void ProvisionedMeshNode::receivedGroupListMessgae(const std::shared_ptr<StatusMessageProtocol>& message) {
  auto list = std::static_pointer_cast<VendorModelSubscriptionListMessage>(message);
  std::optional<VanyxError> error;
  // The same limit as for the other statuses: 0x01 to 0x11 are failures, anything higher counts as
  // success. On failure the handler still gets the list, together with the error.
  if (list->statusCode != 0 && list->statusCode <= 0x11) {
    error = VanyxError(std::string(kVanyxMeshNodeErrorDomain), list->statusCode,
                       "Vender Model Subsrciption List Failed. Status code: " + std::to_string(list->statusCode));
  }
  VANYX_LOGD(kNodeLog, "received subscriptionList:{} ", list->subscriptionList.size());
  if (auto h = responseHandler()) {
    h->proxyNodeReceivedNodeSubsriptionGroupList(*this, list->subscriptionList, list->sourceAddress(), error);
  }
}

void ProvisionedMeshNode::receivedModelSubsrciptionStatus(const std::shared_ptr<StatusMessageProtocol>& message) {
  auto status = std::static_pointer_cast<ModelSubscriptionStatusMessage>(message);
  VANYX_LOGI(kNodeLog, "received Model Subsrciption Status");
  std::optional<VanyxError> error;
  if (status->statusCode != 0 && status->statusCode <= 0x11) {
    VANYX_LOGW(kNodeLog, "ModelSubsrciption Failed. Status code: {}", status->statusCode);
    // Status 5, insufficient resources in the Mesh Profile, becomes error code 3 so that callers
    // can tell it apart. Other failures share code 0, and their status is found only in the text.
    error = VanyxError(std::string(kVanyxMeshNodeErrorDomain), status->statusCode == 5 ? 3 : 0,
                       "ModelSubsrciption Failed. Status code: " + std::to_string(status->statusCode));
  } else {
    VANYX_LOGI(kNodeLog, "Subsrciption address: {}", nodeHex(status->subscriptionAddress));
    VANYX_LOGI(kNodeLog, "Element Addr: {}", nodeHex(status->elementAddress));
    VANYX_LOGI(kNodeLog, "ModelIdentifier: {}", nodeHex(status->modelIdentifier));
    VANYX_LOGI(kNodeLog, "Source addr: {}", nodeHex(status->sourceAddress()));
    VANYX_LOGI(kNodeLog, "Status code: {}", status->statusCode);
  }
  if (auto h = responseHandler()) {
    h->proxyNodeReceivedSubscriptionStatus(*this, status->elementAddress, status->subscriptionAddress,
                                           status->modelIdentifier, error);
  }
}

void ProvisionedMeshNode::receivedMeshNodeIdentifySetStatusMessage(const std::shared_ptr<StatusMessageProtocol>& message) {
  // Stops the timeout set by meshNodeIdentifySetWithDeviceKey; otherwise the handler could get a
  // success and later a 712 for the same request.
  cancelCurrentTimeout();
  if (auto h = responseHandler()) h->proxyNodeReceivedNodeIdentifySetStatus(*this, message->sourceAddress(), std::nullopt);
}

void ProvisionedMeshNode::receivedNodeResetStatus(const std::shared_ptr<StatusMessageProtocol>& message) {
  VANYX_LOGI(kNodeLog, "receivedNodeResetStatus -- {}", nodeHex(message->sourceAddress()));
  if (auto h = responseHandler()) h->proxyNodeReceivedNodeResetDestinationAddress(*this, message->sourceAddress());
}

// ---- single commands ----

void ProvisionedMeshNode::meshNodeIdentifySetWithDeviceKey(const Bytes& devKey, const Bytes& destinationAddress) {
  auto state = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
      weak_from_this(), devKey, destinationAddress, meshState_,
      VanyxSIGMeshCommondModel::initWithNetkeyIndex(Bytes{0x00, 0x00}, Bytes{0x01}));
  std::weak_ptr<ProvisionedMeshNode> weak = weak_from_this();
  // The address is copied into the handler, as the caller's reference may be gone when the timeout
  // fires. The failure goes to the response handler and not through finishWithErrorCode, so a
  // single command that gets no answer does not count as a failed configuration.
  state->setTimeoutHandler([weak, destinationAddress] {
    auto self = weak.lock();
    if (!self) return;
    if (auto h = self->responseHandler()) {
      h->proxyNodeReceivedNodeIdentifySetStatus(*self, destinationAddress, errorWithErrorCode(712));
    }
  });
  switchToState(std::move(state));
}

void ProvisionedMeshNode::subscriptionWithElementAddress(const Bytes& elementAddress, const Bytes& devKey,
                                                         const Bytes& subscriptionAddress, const Bytes& modelIdentifier,
                                                         uint32_t subscriptionType) {
  VANYX_LOGD(kNodeLog, "subscriptionWithElementAddress {}, aSubscriptionAddress {}, aModelIdentifier {}", nodeHex(elementAddress),
             nodeHex(subscriptionAddress), nodeHex(modelIdentifier));
  // Configuration is addressed to the node's primary element, found by clearing the low three
  // bits: element 0x000B belongs to 0x0008. This relies on nodes having addresses that start at
  // multiples of eight. The message itself still names the exact element.
  const Bytes primary = nodeAddressBytes(mesh_bytes::u16(elementAddress) & ~0x7u);
  // 0x802B is Vendor Model Subscription Get, which needs a four-byte vendor model, so the caller's
  // identifier is replaced. The answer ends in receivedGroupListMessgae.
  const Bytes model = subscriptionType == 0x802B ? Bytes{0x07, 0xD0, 0x00, 0x04} : modelIdentifier;
  createConfigatorWithDestinationAddress(
      primary, devKey,
      VanyxSIGMeshCommondModel::initWithElementAddress(elementAddress, subscriptionAddress, model, subscriptionType));
}

void ProvisionedMeshNode::subscriptionWithElementAddress(const Bytes& elementAddress, const Bytes& devKey,
                                                         const Bytes& subscriptionAddress, const Bytes& modelIdentifier,
                                                         bool isAddSubscription) {
  // 0x801B is Model Subscription Add and 0x801C Model Subscription Delete; both are answered by
  // the status handled in receivedModelSubsrciptionStatus.
  subscriptionWithElementAddress(elementAddress, devKey, subscriptionAddress, modelIdentifier,
                                 isAddSubscription ? 0x801Bu : 0x801Cu);
}

void ProvisionedMeshNode::sendNodeResetToDestinationAddress(const Bytes& destination, const Bytes& devKey) {
  // 0x8049 is Node Reset, which makes the destination leave the network. It must be sent under the
  // destination's own device key, which need not be the key of this proxy.
  createConfigatorWithDestinationAddress(destination, devKey, VanyxSIGMeshCommondModel::initWithOpCode(0x8049, {}, false));
}

void ProvisionedMeshNode::sendNodeRelayOnToDestinationAddress(const Bytes& destination, const Bytes& devKey) {
  // 0x8027 is Relay Set: the first byte switches relaying on, the second sets retransmission. In
  // 0x04 the low three bits give a count of 4 and the upper five an interval step of 0, which is
  // 10 ms.
  createConfigatorWithDestinationAddress(destination, devKey,
                                         VanyxSIGMeshCommondModel::initWithOpCode(0x8027, Bytes{0x01, 0x04}, false));
}

void ProvisionedMeshNode::sendNodeRelayOffToDestinationAddress(const Bytes& destination, const Bytes& devKey) {
  // The same message with relaying off; the retransmission byte is part of the format and has to
  // be sent all the same.
  createConfigatorWithDestinationAddress(destination, devKey,
                                         VanyxSIGMeshCommondModel::initWithOpCode(0x8027, Bytes{0x00, 0x04}, false));
}

}  // namespace vanyx
