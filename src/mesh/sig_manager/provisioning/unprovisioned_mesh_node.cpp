/*
 * Drives one unprovisioned device from connection to its device key, by feeding the link's events
 * into a chain of state objects and acting on what they report. Connecting leads to a
 * subscription, a delayed Invite, and then one state after another, each entered through
 * switchToState when the previous one has reported its result. The error code kept beside the
 * current state says how a dropped link is to be reported, and 0 means that a drop is ignored.
 * finishWithError and provisioningSucceeded are the two ends; the first to set finished_ wins, and
 * later switches or endings do nothing. Fields that callbacks change are guarded by nodeMutex_,
 * which is released before states or the delegate are called.
 */
#include "mesh/sig_manager/provisioning/unprovisioned_mesh_node.h"

#include <fmt/format.h>

#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig_manager/node/mesh_link_writes.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "platform/bluetooth/ble_central_manager.h"

namespace vanyx {
namespace {

constexpr std::string_view kUnprovService = "1827";
constexpr std::string_view kUnprovDataIn = "2ADB";
constexpr std::string_view kUnprovDataOut = "2ADC";
constexpr std::string_view kUnprovInfoService = "0000180a-0000-1000-8000-00805f9b34fb";
constexpr std::string_view kUnprovFirmwareRevision = "00002a26-0000-1000-8000-00805f9b34fb";
constexpr uint64_t kUnprovConnectTimeout = 601;
constexpr uint64_t kUnprovAddressError = 604;
// The code a dropped link gets in each step. 613 covers everything from the subscription through
// Invite and Start; the other four belong to one state each.
constexpr uint64_t kUnprovLinkBeforeKey = 613, kUnprovLinkKey = 614, kUnprovLinkConfirmation = 615,
                   kUnprovLinkRandom = 616, kUnprovLinkData = 617;
constexpr char kUnprovInviteKey[] = "delayWriteForProvision";

// The text goes both into the error itself and into its userInfo; an empty message leaves userInfo
// untouched.
VanyxError unprovError(int64_t code, std::string_view message) {
  VanyxError error(std::string(kVanyxMeshProvisionErrorDomain), code, std::string(message));
  if (!message.empty()) error.userInfo = Value{{"NSLocalizedDescription", std::string(message)}};
  return error;
}

}  // namespace

// writes_ is built from the member peripheral_, as the parameter has been moved from by then. This
// relies on peripheral_ being declared before writes_ in the class. The room check captures the
// peripheral and not the node, so it does not keep the node alive.
UnprovisionedMeshNode::UnprovisionedMeshNode(std::shared_ptr<VanyxBLEPeripheral> peripheral,
                                             std::shared_ptr<VanyxBLEAgent> agent,
                                             std::shared_ptr<MeshStateManager> meshState,
                                             std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate)
    : peripheral_(std::move(peripheral)),
      agent_(agent),
      meshState_(std::move(meshState)),
      delegate_(std::move(delegate)),
      // Held back while the platform has no room: a write without response beyond it would be lost.
      writes_(MeshLinkWrites::create(peripheral_, [peripheral = peripheral_] {
        auto platform = peripheral ? peripheral->cbPeripheral() : nullptr;
        // A missing platform object counts as no room.
        return platform && platform->canSendWriteWithoutResponse();
      })) {}

std::shared_ptr<UnprovisionedMeshNode> UnprovisionedMeshNode::initWithBLEPeripheral(
    std::shared_ptr<VanyxBLEPeripheral> peripheral, std::shared_ptr<VanyxBLEAgent> agent,
    std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate) {
  // The constructor is private, so make_shared cannot be used here. The node must be owned by a
  // shared_ptr before it is registered or started, since its callbacks are built on
  // weak_from_this().
  std::shared_ptr<UnprovisionedMeshNode> node(
      new UnprovisionedMeshNode(std::move(peripheral), agent, std::move(meshState), std::move(delegate)));
  if (agent) agent->addDelegate(node);
  return node;
}

std::shared_ptr<UnprovisionedMeshNode> UnprovisionedMeshNode::initWithBLEDevInfo(
    std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo, std::shared_ptr<VanyxBLEAgent> agent,
    std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate) {
  // devInfo is read twice before it is moved into the node. Without it the node has no peripheral
  // and keeps activator type 0, the type that start() accepts.
  auto node = initWithBLEPeripheral(devInfo ? devInfo->peripheral : nullptr, std::move(agent), std::move(meshState),
                                    std::move(delegate));
  node->activatorType = devInfo ? devInfo->activatorType : 0;
  node->devInfo_ = std::move(devInfo);
  return node;
}

UnprovisionedMeshNode::~UnprovisionedMeshNode() {
  delayed_.cancelAll();
  invaildTimer();
  if (auto state = currentState()) state->cancelTimeout();
}

std::string UnprovisionedMeshNode::firmwareVersion() const {
  std::lock_guard lock(nodeMutex_);
  return firmwareVersion_;
}

uint64_t UnprovisionedMeshNode::provisionErrorCode() const {
  std::lock_guard lock(nodeMutex_);
  return provisionErrorCode_;
}

// Returns a shared copy, so the caller can use the state after the lock is released, even if the
// node switches or finishes meanwhile.
std::shared_ptr<UnprovisionBaseState> UnprovisionedMeshNode::currentState() const {
  std::lock_guard lock(nodeMutex_);
  return provisioningState_;
}

void UnprovisionedMeshNode::start() {
  if (activatorType == 0) startWithStandard();
}

void UnprovisionedMeshNode::startWithStandard() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[STANDARD ACTIVATOR]: standard active: start connect device");
  auto a = agent();
  if (!a) return;
  std::weak_ptr<UnprovisionedMeshNode> weak = weak_from_this();
  {
    std::lock_guard lock(nodeMutex_);
    // A repeated start replaces the guard timer, so the earlier one must not fire against the new
    // attempt.
    if (timer_) timer_->invalidate();
    // The guard runs one second longer than the agent's own time-out (31 against 30), so it
    // matters only when the agent has not answered by then.
    timer_ = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(kConnectGuardSeconds, false, mainQueue(), [weak] {
      if (auto self = weak.lock()) self->connectTimeout();
    });
  }
  a->connectPeripheral(peripheral_, kUnprovDataOut, kUnprovService, kConnectTimeoutSeconds,
                       [weak](const std::shared_ptr<VanyxBLEPeripheral>& p, const std::optional<VanyxError>& error) {
                         auto self = weak.lock();
                         if (!self) return;
                         // The connection attempt has been answered, well or badly, so the guard
                         // must go before it can report 601 over the real result.
                         self->invaildTimer();
                         if (error) {
                           VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "{}",
                                      p && p->isConnected() ? "unprovisionedMeshNode find service timeout.."
                                                            : "unprovisionedMeshNode Connect timeout..");
                           self->finishWithError(*error);
                           return;
                         }
                         self->prepareNotifyAndDelayWriteForProvision();
                         self->readFirmwareRevision();
                       });
}

// The revision's third and fourth characters as "major.minor". The connection found the characteristics
// of the provisioning service only, so those of Device Information are discovered first; a revision that cannot be read leaves
// the text empty.
void UnprovisionedMeshNode::readFirmwareRevision() {
  std::weak_ptr<UnprovisionedMeshNode> weak = weak_from_this();
  // Runs only after discovery has succeeded. It holds the node weakly, as the node may be gone by
  // the time either answer arrives.
  auto read = [weak] {
    auto self = weak.lock();
    auto a = self ? self->agent() : nullptr;
    if (!a) return;
    a->readDataFromPeriphreral(self->peripheral_, kUnprovFirmwareRevision, kUnprovInfoService,
                               [weak](const Bytes& value, const std::optional<VanyxError>& error) {
                                 auto node = weak.lock();
                                 // The size check protects the reads of value[2] and value[3]. A
                                 // revision of "0012" gives "1.2".
                                 if (!node || error || value.size() < 4) return;
                                 std::lock_guard lock(node->nodeMutex_);
                                 node->firmwareVersion_ = fmt::format("{}.{}", static_cast<char>(value[2]),
                                                                      static_cast<char>(value[3]));
                               });
  };
  if (!peripheral_) return;
  for (const auto& service : peripheral_->services()) {
    if (!service || vanyxsdk_asciiLower(service->UUIDString()) != "180a") continue;
    service->discoverCharacteristicsWithCompletion([read](const VanyxBLECharacteristicList&, const std::optional<VanyxError>& e) {
      if (!e) read();
    });
    return;
  }
}

void UnprovisionedMeshNode::connectTimeout() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Un pro node connect timeout");
  invaildTimer();
  // The step code is still 0 while connecting, so the disconnect asked for here is not reported as
  // a dropped link and the failure stays 601.
  if (auto a = agent()) a->disconnectPeripheral(peripheral_, nullptr, 2.0);
  finishWithErrorCode(kUnprovConnectTimeout, "Connect timeout");
}

void UnprovisionedMeshNode::invaildTimer() {
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer;
  {
    std::lock_guard lock(nodeMutex_);
    // Moving the pointer out leaves timer_ null, so a second call finds nothing to do.
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

void UnprovisionedMeshNode::prepareNotifyAndDelayWriteForProvision() {
  std::weak_ptr<UnprovisionedMeshNode> weak = weak_from_this();
  if (peripheral_) {
    // Ready-to-send reports push out the PDUs that waited for room. Both endings remove this block
    // again.
    peripheral_->setReadyToSendWriteWithoutResponseBlock([weak](const std::shared_ptr<BlePeripheral>&) {
      if (auto self = weak.lock()) self->writes_->flush();
    });
  }
  if (auto a = agent()) {
    a->notifyData(true, peripheral_, kUnprovDataOut, kUnprovService,
                  [weak](const Bytes& data, const std::optional<VanyxError>& error) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (error) {
                      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "provisioning notification error: {}", error->message);
                      return;
                    }
                    // The state is looked up when the notification arrives, so an answer goes to
                    // the step current at that moment. After a failure there is none and the data
                    // is dropped.
                    if (auto state = self->currentState()) state->handleRecivedData(data);
                  });
  }
  {
    std::lock_guard lock(nodeMutex_);
    // Set before the Invite is scheduled, so a link lost during the 500 ms delay is already
    // reported, as 613.
    provisionErrorCode_ = kUnprovLinkBeforeKey;
  }
  // Drops an Invite still pending from an earlier call, so that only one is sent. The subscription
  // is requested first because the device answers through it.
  delayed_.cancel(kUnprovInviteKey);
  delayed_.perform(kUnprovInviteKey, kInviteDelay, mainQueue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto invite = std::make_shared<InviteProvisioningState>(self);
    invite->duration = 5;
    self->switchToState(kUnprovLinkBeforeKey, invite);
  });
}

void UnprovisionedMeshNode::switchToState(uint64_t errorCode, std::shared_ptr<UnprovisionBaseState> state) {
  {
    std::lock_guard lock(nodeMutex_);
    // Stops late events, such as an address that arrives after a failure, from reviving an ended
    // provisioning.
    if (finished_) return;
    provisionErrorCode_ = errorCode;
    provisioningState_ = state;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[STANDARD ACTIVATOR]: provisioning step {}", state->name());
  // Runs without the lock, because a state calls back into methods that take it. Switches can
  // nest: executing Start writes its PDU and enters the Public Key state before this call returns.
  // The parameter keeps the outer state alive meanwhile.
  state->execute();
}

// PDUs go out in order as the link has room; the rest wait for its ready-to-send report or, once the link
// refused one, for its room.
bool UnprovisionedMeshNode::writeData(const Bytes& data) {
  // A false answer makes the calling state fail its step at once instead of waiting for its
  // time-out.
  if (!peripheral_ || !peripheral_->isConnected()) return false;
  return writes_->write(agent(), data, kUnprovDataIn, kUnprovService);
}

void UnprovisionedMeshNode::writeHexDataString(std::string_view hex) {
  // The Start PDU that never went out leaves the device waiting: the key exchange fails at once instead.
  if (!writeData(vanyxsdk_dataFromHexString(hex))) {
    finishWithErrorCode(kMeshProvisionPublicKeyError, "the link refused the provisioning PDU");
    return;
  }
  // The device does not answer a Start PDU, so the key exchange begins without waiting for a
  // notification.
  switchToState(kUnprovLinkKey, std::make_shared<PublicKeyProvisioningState>(weak_from_this()));
}

void UnprovisionedMeshNode::finishWithErrorCode(int64_t code, const std::string& message) {
  finishWithError(unprovError(code, message));
}

size_t UnprovisionedMeshNode::maximumWriteValueLength() const {
  auto platform = peripheral_ ? peripheral_->cbPeripheral() : nullptr;
  // With the fallback of 20 the states use their segmented forms, since a whole public key needs
  // 66 bytes and the data PDU 35.
  return platform ? platform->maximumWriteValueLength(BleWriteType::withoutResponse) : 20;
}

void UnprovisionedMeshNode::dataDistributionProvisioning() {
  switchToState(kUnprovLinkData, std::make_shared<DataDistributionProvisioningState>(weak_from_this()));
}

ProvisioningData UnprovisionedMeshNode::provisioningData() const {
  std::lock_guard lock(nodeMutex_);
  return provisioningData_;
}

void UnprovisionedMeshNode::parsedCapabilities(const InviteCapabilities& capabilities) {
  ProvisioningTarget::parsedCapabilities(capabilities);
  auto delegate = delegate_.lock();
  std::weak_ptr<UnprovisionedMeshNode> weak = weak_from_this();
  auto state = meshState_;
  const int32_t elements = capabilities.elementCount;
  // The address may come much later, so the node is held weakly, while the mesh state and the
  // capabilities are captured by value.
  auto onAddress = [weak, state, elements, capabilities](uint32_t address, const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    if (!self) return;
    if (error) {
      self->finishWithErrorCode(kUnprovAddressError, error->message);
      return;
    }
    // The node's elements take the addresses from its primary one upwards; the mesh finds a node's primary
    // address by clearing the low three bits, so they must stay unicast and inside the address's block of 8.
    const uint32_t last = address + static_cast<uint32_t>(elements) - 1;
    const Bytes source = state->sourceAddress();
    // The phone's address is read big-endian: 00 01 gives 0x0001. If it is not two bytes long,
    // 0x10000 stands in, which no acceptable address can equal.
    const uint32_t phone = source.size() == 2 ? static_cast<uint32_t>(source[0] << 8 | source[1]) : 0x10000;
    // With 4 elements, 0x0008 ends at 0x000B and passes, while 0x000E ends at 0x0011, in the next
    // block, and is refused. An address so large that the sum wraps round to a small number also
    // fails the block comparison.
    if (address == 0 || last > 0x7FFF || (address & ~7u) != (last & ~7u) || address == phone) {
      self->finishWithErrorCode(kUnprovAddressError, fmt::format("unusable node address {:04x}", address));
      return;
    }
    const std::string nodeId = fmt::format("{:04x}", address);
    // Must precede the snapshot below, which reads the address back from the mesh state. Four hex
    // digits always make two bytes: 0x000A becomes "000a", then 00 0A.
    state->setUnicastAddr(vanyxsdk_dataFromHexString(nodeId));
    if (self->devInfo_) self->devInfo_->nodeId = nodeId;
    {
      std::lock_guard lock(self->nodeMutex_);
      self->provisioningData_ = ProvisioningData::initWithNetKey(state->netKey(), state->keyIndex(), state->flags(),
                                                                 state->ivIndex(), "ZV Mesh Node", state->unicastAddr());
    }
    auto start = std::make_shared<StartProvisioningPDUState>(self);
    start->inviteCapabilities = capabilities;
    self->switchToState(kUnprovLinkBeforeKey, start);
  };
  // A delegate that is gone and one that answers false both end in 604, since without an address
  // there is no data to provision.
  if (!delegate || !delegate->registCustomCodeForFetchNodeIdWithCompletion(onAddress)) {
    finishWithErrorCode(kUnprovAddressError,
                        "The UnprovisionedMeshNodeDelegate method `registCustomCodeForFetchNodeIdWithCompletion:` not impl!");
  }
}

void UnprovisionedMeshNode::calculatedECDH(const Bytes& secret) {
  // Stored before the switch, as the Confirmation state works from the transcript. An empty secret
  // means that the key agreement failed, and it is reported as 605.
  ProvisioningTarget::calculatedECDH(secret);
  if (secret.empty()) {
    finishWithErrorCode(kMeshProvisionPublicKeyError, "ecdh length error");
    return;
  }
  switchToState(kUnprovLinkConfirmation, std::make_shared<ConfirmationProvisioningState>(weak_from_this()));
}

void UnprovisionedMeshNode::receivedDeviceConfirmationValue(const Bytes& value) {
  // The value must be in the transcript before the Random state starts, because the device's
  // random is later checked against it.
  ProvisioningTarget::receivedDeviceConfirmationValue(value);
  switchToState(kUnprovLinkRandom, std::make_shared<RandomConfirmationProvisioningState>(weak_from_this()));
}

void UnprovisionedMeshNode::provisioningSucceeded(bool) {
  {
    std::lock_guard lock(nodeMutex_);
    if (finished_) return;
    finished_ = true;
    // With the code at 0, a link that drops from here on is no longer reported as a failure.
    provisionErrorCode_ = 0;
  }
  if (peripheral_) peripheral_->setReadyToSendWriteWithoutResponseBlock(nullptr);
  // Handed over before the delegate is told, so the key is already in the mesh state when
  // nodeProvisioningCompleted runs.
  meshState_->setTempPairDeviceKey(calculatedDeviceKey());
  if (auto a = agent()) a->notifyData(false, peripheral_, kUnprovDataOut, kUnprovService, nullptr);
  if (auto delegate = delegate_.lock()) delegate->nodeProvisioningCompleted(*this);
}

void UnprovisionedMeshNode::onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                                 const std::optional<VanyxError>& error) {
  // The agent reports every link it has; only this node's peripheral counts.
  if (!peripheral || !peripheral_ || peripheral->UUIDString() != peripheral_->UUIDString()) return;
  const uint64_t code = provisionErrorCode();
  // Nothing is under way: either the link was not yet set up, or the provisioning has already
  // ended.
  if (code == 0) return;
  if (auto state = currentState()) state->cancelTimeout();
  finishWithErrorCode(static_cast<int64_t>(code), "peripheral disconnect" + (error ? error->message : std::string()));
}

void UnprovisionedMeshNode::finishWithError(const VanyxError& error) {
  std::shared_ptr<UnprovisionBaseState> state;
  {
    std::lock_guard lock(nodeMutex_);
    if (finished_) return;
    finished_ = true;
    provisionErrorCode_ = 0;
    // Taking the state out makes later notifications find none, while the local pointer keeps it
    // alive until its time-out is cancelled.
    state = std::move(provisioningState_);
  }
  // PDUs still waiting for room belong to the failed attempt and must not go out afterwards.
  writes_->clear();
  if (peripheral_) peripheral_->setReadyToSendWriteWithoutResponseBlock(nullptr);
  delayed_.cancelAll();
  if (state) state->cancelTimeout();
  // Called last and without the lock, so the delegate can query the node, for instance its error
  // code, without a deadlock. The link is left up; closing it is up to the caller of
  // nodeShouldDisconnect.
  if (auto delegate = delegate_.lock()) delegate->nodeProvisioningFailed(*this, error);
}

// Does not mark the provisioning as finished. If called during a step, the disconnect report that
// follows fails that step with its own code; after an ending it is ignored.
void UnprovisionedMeshNode::nodeShouldDisconnect() {
  if (auto a = agent()) a->disconnectPeripheral(peripheral_);
}

}  // namespace vanyx
