/*
 * Works through a queue of nodes, one at a time. start() takes the next node, builds its actions
 * and connects the channel; the connection block then calls executeAction(), and each action's
 * message removes it from the queue and runs the next. An empty action queue means the node is
 * done, and an error drops the rest of the chain; outside a login run both lead back to start().
 * Outcomes are posted to the main queue with the value of run_ at that moment, so abandonRun() can
 * silence them by raising it.
 */
#include "mesh/vendor/activator/smart_ble_mesh_activator.h"

#include <fmt/format.h>

#include <mutex>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/vendor/activator/action/ble_mesh_action.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"

namespace vanyx {

namespace {

// The mutex and the slot are allocated once and never deleted, so they stay usable while other
// static objects are being destroyed at exit.
std::mutex& vmeshRecorderMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::shared_ptr<VanyxBleMeshPairingRecorder>& vmeshRecorderSlot() {
  static auto* slot = new std::shared_ptr<VanyxBleMeshPairingRecorder>();
  return *slot;
}
// Hands out a copy taken under the lock: the caller keeps the recorder alive and calls it with the
// lock released, even if another is installed meanwhile.
std::shared_ptr<VanyxBleMeshPairingRecorder> vmeshRecorder() {
  std::lock_guard lock(vmeshRecorderMutex());
  return vmeshRecorderSlot();
}

std::string vmeshMacText(const VanyxBleMeshDeviceModelPtr& device) {
  // The address is printed as a signed 32-bit number, so 0xFFFFFFFE reads "-2". Opening and
  // closing a record both use this text, which is how the two are matched.
  return device ? fmt::format("{}", static_cast<int32_t>(device->mac())) : std::string();
}

}  // namespace

void vanyxsdk_setVendorMeshPairingRecorder(std::shared_ptr<VanyxBleMeshPairingRecorder> recorder) {
  std::lock_guard lock(vmeshRecorderMutex());
  vmeshRecorderSlot() = std::move(recorder);
}

std::shared_ptr<VanyxSmartBleMeshActivator> VanyxSmartBleMeshActivator::initWithActivatorModel(
    VanyxSmartBleMeshActivatorModel model, std::weak_ptr<VanyxSmartBleMeshActivatorDelegate> delegate) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<VanyxSmartBleMeshActivator> activator(new VanyxSmartBleMeshActivator());
  activator->activatorModel_ = std::move(model);
  activator->delegate_ = std::move(delegate);
  return activator;
}

VanyxSmartBleMeshActivator::~VanyxSmartBleMeshActivator() = default;

std::vector<std::string> VanyxSmartBleMeshActivator::pairActivatorClass() {
  return {"VanyxBLEMeshLoginAction", "VanyxBLEMeshRequestAuthKey", "VanyxBLEMeshModifyAddress",
          "VanyxBLEMeshSetNewMesh"};
}
std::vector<std::string> VanyxSmartBleMeshActivator::pairWiFiActivatorClass() { return pairActivatorClass(); }
std::vector<std::string> VanyxSmartBleMeshActivator::loginActivatorClass() { return {"VanyxBLEMeshLoginAction"}; }

std::shared_ptr<VanyxSmartBleMeshChannel> VanyxSmartBleMeshActivator::channel() {
  if (!channel_) {
    channel_ = VanyxSmartBleMeshChannel::create();
    // The activator owns the channel and the channel keeps this block; a strong pointer in it
    // would keep both alive for good.
    std::weak_ptr<VanyxSmartBleMeshActivator> weak = weak_from_this();
    channel_->setConnectionBlock([weak](const std::optional<VanyxError>& error) {
      auto self = weak.lock();
      if (!self) return;
      if (error)
        self->finishActiveWithError(*error, "ble_connect");
      else
        self->executeAction();
    });
  }
  return channel_;
}

void VanyxSmartBleMeshActivator::startActiveWithDevList(const std::vector<VanyxBleMeshDeviceModelPtr>& devices) {
  activeDevList_.assign(devices.begin(), devices.end());
  start();
}

VanyxBleMeshDeviceModelPtr VanyxSmartBleMeshActivator::popDevice() {
  // front() needs a non-empty list; start() tests for that before it calls here.
  auto device = activeDevList_.front();
  activeDevList_.pop_front();
  return device;
}

void VanyxSmartBleMeshActivator::ensureActions() {
  // Builds new action objects for each node, so no state such as a used retry carries over. A type
  // other than the three known ones leaves the queue empty, and names the factory does not know
  // are skipped.
  actions_.clear();
  std::vector<std::string> names;
  if (activatorType_ == VanyxSmartBleMeshActivatorTypeSubDevice) names = pairActivatorClass();
  if (activatorType_ == VanyxSmartBleMeshActivatorTypeGateway) names = pairWiFiActivatorClass();
  if (activatorType_ == VanyxSmartBleMeshActivatorTypeLogin) names = loginActivatorClass();
  for (const auto& name : names) {
    if (auto action = vanyxsdk_makeVendorMeshAction(name)) {
      action->setActivator(weak_from_this());
      actions_.push_back(std::move(action));
    }
  }
}

void VanyxSmartBleMeshActivator::start() {
  // Drops the previous node's connection before the next node is chosen or the end of the list is
  // announced.
  channel()->cancelChannel();
  actions_.clear();
  if (activeDevList_.empty()) {
    activingDevice_.reset();
    // A login run has no end-of-list report; its delegate learns the result from the message or
    // the failure.
    if (activatorType_ != VanyxSmartBleMeshActivatorTypeLogin) {
      std::weak_ptr<VanyxSmartBleMeshActivator> weak = weak_from_this();
      mainQueue()->async([weak, run = run_] {
        auto self = weak.lock();
        if (!self || self->run_ != run) return;
        if (auto target = self->delegate()) target->didFinishToActiveDevList(*self);
      });
    }
    return;
  }
  activingDevice_ = popDevice();
  // The chain must be ready before the connection is made, because the connection block runs its
  // first action, and an empty queue would count as a finished node.
  ensureActions();
  if (activatorType_ != VanyxSmartBleMeshActivatorTypeLogin) {
    if (auto recorder = vmeshRecorder()) {
      // The token carries the wall clock in whole milliseconds: 1.5 seconds would give
      // "pairID_1500".
      const auto ms = Clock::wallSecondsSince1970() * 1000.0;
      recorder->startPairEvent(vmeshMacText(activingDevice_), std::string(kVanyxBleMeshPairEventType),
                               fmt::format("pairID_{:.0f}", ms));
    }
  }
  channel()->connectChannelWithMeshPeripheral(activingDevice_);
}

void VanyxSmartBleMeshActivator::executeAction() {
  if (!actions_.empty()) {
    auto action = actions_.front();
    // The action stays at the front of the queue while it works; handleMessage() removes it.
    action->execute();
    return;
  }
  // A login run ends without calling start(), which would cancel the channel, so the connection
  // just logged in to stays up.
  if (activatorType_ == VanyxSmartBleMeshActivatorTypeLogin) return;
  // Kept in a local because start() below replaces activingDevice_ before the posted block runs.
  auto finished = activingDevice_;
  std::weak_ptr<VanyxSmartBleMeshActivator> weak = weak_from_this();
  mainQueue()->async([weak, finished, run = run_] {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    self->closeSuccessRecord(finished);
    if (auto target = self->delegate()) target->activatorDidActiveDevice(*self, finished);
  });
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Active a device finished，will do next");
  start();
}

void VanyxSmartBleMeshActivator::closeSuccessRecord(const VanyxBleMeshDeviceModelPtr& device) {
  auto recorder = vmeshRecorder();
  if (!recorder || !device) return;
  VanyxBleMeshPairingOutcome outcome;
  outcome.isSuccess = true;
  outcome.pid = device->productId();
  const std::string uuid = device->uuid();
  // Looks for a cached device with the same uuid to fill in the capability; without a match it
  // stays unset.
  for (const auto& cached : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (cached && cached->uuid() == uuid) {
      outcome.capability = cached->capability();
      break;
    }
  }
  recorder->finishPairEvent(vmeshMacText(device), outcome);
}

void VanyxSmartBleMeshActivator::handleMessage(int64_t message) {
  // The delegate hears the message first and may call abandonRun() from there, which empties the
  // queue; hence the test before pop_front().
  if (auto target = delegate()) target->activatorDidReciveMessage(*this, message);
  if (!actions_.empty()) {
    actions_.pop_front();
    executeAction();
  }
}

void VanyxSmartBleMeshActivator::finishActiveWithErrorCode(int64_t code, const std::string& step) {
  finishActiveWithError(VanyxError(std::string(kVanyxSmartBleMeshActivatorErrorDomain), code, "activator recive error."),
                        step);
}

void VanyxSmartBleMeshActivator::finishActiveWithError(const VanyxError& error, const std::string& step) {
  // The node's chain stops here: nothing of it may run on while the failure report is on its way.
  actions_.clear();
  // The type is copied now, so changing it before the block runs does not alter how this failure
  // is recorded.
  const uint64_t type = activatorType_;
  std::weak_ptr<VanyxSmartBleMeshActivator> weak = weak_from_this();
  mainQueue()->async([weak, error, step, type, run = run_] {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    const auto device = self->activingDevice_;
    if (type != VanyxSmartBleMeshActivatorTypeLogin && device) {
      if (auto recorder = vmeshRecorder()) {
        VanyxBleMeshPairingOutcome outcome;
        outcome.step = step;
        // For code 3099 raised through finishActiveWithErrorCode() this reads "errorCode: 3099 -
        // des: activator recive error."
        outcome.errorMsg = fmt::format("errorCode: {} - des: {}", error.code, error.message);
        outcome.errorCode = error.code;
        outcome.pid = device->productId();
        recorder->finishPairEvent(vmeshMacText(device), outcome);
      }
    }
    if (auto target = self->delegate(); target && device)
      target->activatorDidFailedToActiveDevice(*self, device, error);
    // Moves on only after the failure has been recorded and reported, because start() replaces
    // activingDevice_. One failed node does not end the list.
    self->start();
  });
}

std::vector<VanyxBleMeshDeviceModelPtr> VanyxSmartBleMeshActivator::abandonRun() {
  // Raised first, so that blocks posted earlier find a different number and return.
  ++run_;
  actions_.clear();
  channel()->cancelChannel();
  std::vector<VanyxBleMeshDeviceModelPtr> left;
  // The current node goes first, then the waiting ones in order: with B being paired and C and D
  // waiting, the answer is B, C, D.
  if (auto current = std::exchange(activingDevice_, nullptr)) left.push_back(std::move(current));
  left.insert(left.end(), activeDevList_.begin(), activeDevList_.end());
  activeDevList_.clear();
  return left;
}

}  // namespace vanyx
