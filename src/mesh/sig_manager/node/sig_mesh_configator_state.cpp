/*
 * Sends mesh configuration messages to a node and walks a list of models through subscription
 * changes. The state class encrypts its message under the node's device key, sends it and waits;
 * without an answer it resends up to a limit, then calls its timeout handler. The subscription
 * manager works one level higher: it asks the node to send for the model at the head of its list,
 * and a matching status removes that head and starts the next. Adds carry their own resend timer,
 * while other types rely on the caller to bound the wait. The manager reports the end of a list
 * through one completion call.
 */
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"

#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"

namespace vanyx {
namespace {

constexpr std::string_view kConfigatorLog = kVanyxSmartBLEMeshKitLogModule;
constexpr const char* kTimeoutKey = "handleActionTimeout";

Duration configatorSeconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

}  // namespace

VanyxSIGMeshConfigatorState::VanyxSIGMeshConfigatorState(std::weak_ptr<ProvisionedMeshNodeProtocol> target,
                                                         std::shared_ptr<MeshStateManager> state,
                                                         Bytes destinationAddress, Bytes deviceKey)
    : VanyxSIGMeshProxyState(std::move(target), std::move(state), std::move(destinationAddress)),
      deviceKey_(std::move(deviceKey)),
      timers_(mainQueue()) {}

VanyxSIGMeshConfigatorState::~VanyxSIGMeshConfigatorState() = default;

// The device key comes before the destination address here, but after it in the constructor. Both
// are Bytes, so a swapped pair would still compile.
std::shared_ptr<VanyxSIGMeshConfigatorState> VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
    std::weak_ptr<ProvisionedMeshNodeProtocol> target, Bytes deviceKey, Bytes destinationAddress,
    std::shared_ptr<MeshStateManager> state, std::shared_ptr<VanyxSIGMeshCommondModel> message) {
  auto made = std::make_shared<VanyxSIGMeshConfigatorState>(std::move(target), std::move(state),
                                                            std::move(destinationAddress), std::move(deviceKey));
  made->setMessage(std::move(message));
  return made;
}

bool VanyxSIGMeshConfigatorState::checkMessageHandleable() const {
  switch (messageOpCode()) {
    case 0x00: case 0x03: case 0x100: case 0x8008: case 0x801B: case 0x801C: case 0x8024: case 0x8027:
    case 0x802B: case 0x803D: case 0x8047: case 0x8049:
      // Tested inside the accepted branch because execute() dereferences message() right after
      // this check; an accepted opcode alone does not prove that a message is set.
      return message() != nullptr;
    default:
      return false;
  }
}

int32_t VanyxSIGMeshConfigatorState::executeTimes() const {
  std::lock_guard lock(countMutex_);
  return executeTimes_;
}

void VanyxSIGMeshConfigatorState::execute() {
  if (!checkMessageHandleable()) {
    VANYX_LOGW(kConfigatorLog, "Invaild opCode message.");
    return;
  }
  auto& state = *stateManager();
  if (message()->opCode() == VanyxSIGMeshCommondModel::kProxyFilterSetupOpCode) {
    // Accept list with the phone's own address and D0 00: the proxy then forwards what is for the phone.
    const Bytes zero{0x00, 0x00};
    // The order matters: setting the filter type clears the proxy's address list, so the addresses
    // must follow it. The early return below means that this branch arms no timer, so filter setup
    // is neither resent nor reported as timed out from here.
    if (auto setType = SetFilterTypeMessage::assemblePayloadWithMeshState(state, zero)) sendFilterPayloads(*setType);
    Bytes addresses{0xD0, 0x00};
    const Bytes source = state.sourceAddress();
    addresses.insert(addresses.end(), source.begin(), source.end());
    if (auto add = SetFilterTypeMessage::assemblePayloadWithMeshState(state, zero, addresses)) sendFilterPayloads(*add);
    return;
  }
  auto pdus = VanyxSIGMeshCommander::assemblePayloadWithMeshState(state, deviceKey_, destinationAddress(), *message(),
                                                                  target());
  // When assembly yields nothing, the wait is still armed, so that failure also ends in the
  // resends and then the timeout handler.
  if (pdus) sendPayloads(*pdus);
  // Seconds. Values below 1 are replaced: 0.5 waits 5 s, whereas 1.5 waits 1.5 s.
  const double wait = timeout_ < 1 ? 5.0 : timeout_;
  std::weak_ptr<VanyxSIGMeshConfigatorState> weak =
      std::static_pointer_cast<VanyxSIGMeshConfigatorState>(shared_from_this());
  // A resend comes through here again, so the former wait is dropped first and one timer at most
  // is pending per state. The callback holds the state weakly and does nothing once the state is
  // gone.
  timers_.cancel(kTimeoutKey);
  timers_.perform(kTimeoutKey, configatorSeconds(wait), [weak] {
    if (auto self = weak.lock()) self->handleActionTimeout();
  });
}

void VanyxSIGMeshConfigatorState::handleActionTimeout() {
  bool resend = false;
  {
    std::lock_guard lock(countMutex_);
    // retryTimes_ counts resends, not sends. With 2, the message goes out three times, and the
    // third timeout calls the handler; with 0, the first timeout does.
    if (retryTimes_ > 0 && executeTimes_ < retryTimes_) {
      ++executeTimes_;
      resend = true;
    }
  }
  // Runs outside the lock, since execute() or the handler may call executeTimes(), which takes it
  // too. The resend happens directly on the timer's main queue, not as a new state switch.
  if (resend) {
    execute();
    return;
  }
  if (auto handler = timeoutHandler()) handler();
}

// Stops the pending wait but keeps executeTimes_, so a later execute() arms a new wait with the
// resends already used still counted.
void VanyxSIGMeshConfigatorState::cancelTimeoutHandler() { timers_.cancel(kTimeoutKey); }

// Passes the status on without stopping the wait itself; that takes a call to
// cancelTimeoutHandler().
void VanyxSIGMeshConfigatorState::didParsedMessage(const std::shared_ptr<StatusMessageProtocol>& message) {
  VanyxSIGMeshDispatchParsedMessage(target(), message);
}

// ---- subscriptions ----

void VanyxSIGMeshModelSubscriptionManager::startConfigWithMeshNode(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                                   std::vector<Bytes> appModels, Bytes elementAddress,
                                                                   Bytes devKey, Bytes subscriptionAddress,
                                                                   int32_t subscriptionType, Completion completion) {
  // A new call replaces a list still in progress: its timers go first, so that an old timeout
  // cannot act on the new models, and its completion is overwritten without being called.
  timers_.cancelAll();
  {
    std::lock_guard lock(mutex_);
    target_ = node;
    appModels_ = std::move(appModels);
    destinationAddress_ = std::move(elementAddress);
    devKey_ = std::move(devKey);
    subscriptionAddress_ = std::move(subscriptionAddress);
    subScriptionType_ = subscriptionType;
    completion_ = std::move(completion);
    retryCount_ = kRetryCount;
    ++list_;
    completed_ = false;
  }
  start();
}

void VanyxSIGMeshModelSubscriptionManager::startConfigWithMeshNode(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                                   std::vector<Bytes> appModels, Bytes elementAddress,
                                                                   Bytes devKey, Bytes subscriptionAddress,
                                                                   bool isAddSubscription, Completion completion) {
  // The conditional yields an int, which selects the int32_t overload above rather than this bool
  // one.
  startConfigWithMeshNode(node, std::move(appModels), std::move(elementAddress), std::move(devKey),
                          std::move(subscriptionAddress), isAddSubscription ? 0x801B : 0x801C, std::move(completion));
}

// A copy of the models still unconfirmed; the front one is the model being waited for.
std::vector<Bytes> VanyxSIGMeshModelSubscriptionManager::appModels() const {
  std::lock_guard lock(mutex_);
  return appModels_;
}

int64_t VanyxSIGMeshModelSubscriptionManager::retryCount() const {
  std::lock_guard lock(mutex_);
  return retryCount_;
}

void VanyxSIGMeshModelSubscriptionManager::start() {
  std::optional<Bytes> first;
  {
    std::lock_guard lock(mutex_);
    if (!appModels_.empty()) first = appModels_.front();
  }
  // Reached for a list given empty as well as for one worked off, so an empty request finishes
  // without sending anything.
  if (!first) {
    finish();
    return;
  }
  subscriptionModelIdentifier(*first);
}

void VanyxSIGMeshModelSubscriptionManager::subscriptionModelIdentifier(const Bytes& model) {
  std::shared_ptr<ProvisionedMeshNode> node;
  Bytes element, devKey, group;
  int32_t type = 0;
  {
    std::lock_guard lock(mutex_);
    node = target_.lock();
    element = destinationAddress_;
    devKey = devKey_;
    group = subscriptionAddress_;
    type = subScriptionType_;
  }
  // The cast picks the uint32_t overload; a plain int32_t would be ambiguous between that one and
  // the bool one. If the node is gone nothing is sent, yet an add still runs through its timeouts
  // and ends with the error.
  if (node) node->subscriptionWithElementAddress(element, devKey, group, model, static_cast<uint32_t>(type));
  if (type != 0x801B) return;  // delete and get: the caller bounds the wait
  {
    std::lock_guard lock(mutex_);
    // Counted per send, so the budget includes the first one. A count of 3 would drop to 2, 1 and
    // 0 over three sends, and the third timeout would find it exhausted.
    --retryCount_;
  }
  std::weak_ptr<VanyxSIGMeshModelSubscriptionManager> weak = weak_from_this();
  // Keyed by the model's hex string; the status handler must build the same key to cancel it.
  timers_.perform(vanyxsdk_hexString(model), configatorSeconds(kAddTimeoutSeconds), [weak, model] {
    if (auto self = weak.lock()) self->timeoutHandle(model);
  });
}

void VanyxSIGMeshModelSubscriptionManager::timeoutHandle(const Bytes& model) {
  bool exhausted = false;
  {
    std::lock_guard lock(mutex_);
    VANYX_LOGI(kConfigatorLog, "timeoutHandle {} {}", appModels_.empty() ? "" : vanyxsdk_hexString(appModels_.front()),
               vanyxsdk_hexString(model));
    exhausted = retryCount_ < 1;
  }
  if (exhausted) {
    finishWithError(VanyxError(std::string(kVanyxMeshNodeErrorDomain), -1, "subscriptionModelIdentifier timeout"));
    return;
  }
  subscriptionModelIdentifier(model);
}

void VanyxSIGMeshModelSubscriptionManager::receivedSubscriptionStatusWithDestinationAddress(
    const Bytes& destinationAddress, const Bytes& subscriptionAddress, const Bytes& modelIdentifier,
    const std::optional<VanyxError>& error) {
  Bytes head;
  {
    std::lock_guard lock(mutex_);
    if (subscriptionAddress != subscriptionAddress_) return;
    VANYX_LOGD(kConfigatorLog,
               "receivedSubscriptionStatusWithDestinationAddress\n_subscriptionAddress={},   subscriptionAddress={}\n   "
               "_destinationAddress={},   destinationAddress={}\n  modelIdentifier={},  appModels={}",
               vanyxsdk_hexString(subscriptionAddress_), vanyxsdk_hexString(subscriptionAddress),
               vanyxsdk_hexString(destinationAddress_), vanyxsdk_hexString(destinationAddress),
               vanyxsdk_hexString(modelIdentifier), appModels_.size());
    // A status for another element or model may belong to another manager.
    if (destinationAddress != destinationAddress_ || appModels_.empty() || modelIdentifier != appModels_.front()) return;
    // The list already ended (it failed): a late status changes nothing.
    if (completed_) return;
    head = appModels_.front();
    VANYX_LOGI(kConfigatorLog, "canceltimeoutHandle {}", vanyxsdk_hexString(head));
    // Restores the full budget for the next model, since the count is shared by the whole list.
    retryCount_ = kRetryCount;
  }
  timers_.cancel(vanyxsdk_hexString(head));
  // An error ends the list at once: the failed model stays at the front and the ones behind it are
  // not tried.
  if (error) {
    finishWithError(error);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The lock was released for the cancel, so the list is checked for emptiness again before
    // erasing.
    if (!appModels_.empty()) appModels_.erase(appModels_.begin());
  }
  start();
}

void VanyxSIGMeshModelSubscriptionManager::finishWithError(const std::optional<VanyxError>& error) {
  Completion completion;
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    // Set under the lock before the call, so of two competing endings just one reports. The
    // completion then runs unlocked and may start a new list on this manager. An empty error means
    // success.
    completed_ = true;
    completion = completion_;
  }
  if (completion) completion(error);
}

}  // namespace vanyx
