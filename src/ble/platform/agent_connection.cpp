// The agent's connect and disconnect requests: attempts, their set-up (service and characteristic lookup),
// retries, analytics of the outcome, and the central's connection events.
#include <algorithm>

#include "ble/platform/agent.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_uuid_text.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "platform/bluetooth/ble_error.h"

namespace vanyx {

namespace {

// Retries after the first attempt, so retry mode makes at most 2 + 1 = 3 attempts.
constexpr int64_t kAgentRetriesInRetryMode = 2;

// Null callbacks are stored like others and skipped here. Callers pass a list already moved out of
// the model and hold no lock, so a callback may start a new connect or disconnect at once.
void callPeripheralCallbacks(const std::vector<VanyxBLEPeripheralCallback>& callbacks,
                             const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                             const std::optional<VanyxError>& error) {
  for (const auto& callback : callbacks) {
    if (callback) callback(peripheral, error);
  }
}

}  // namespace

// Records the request and hands it to the central. The outcome comes back through the connect,
// failure or disconnect events, which meet in endAttempt().
void VanyxBLEAgent::connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                      std::string_view charactUUID, std::string_view serviceUUID, double timeout,
                                      VanyxBLEPeripheralCallback completion) {
  if (refusesRole(kRoleSession)) return;
  auto platform = peripheral ? peripheral->cbPeripheral() : nullptr;
  if (!platform || peripheral->UUIDString().empty()) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Nil periperal");
    if (completion) completion(peripheral, makeCoreBLEError(kCoreBLEErrorPeripheralMissing));
    return;
  }
  // A link that is already up is answered at once, without looking for the target. A peripheral
  // marked as restoring or with modified services goes through the full set-up, which discovers
  // its services again.
  if (platform->state() == BlePeripheralState::connected && !peripheral->isWillRestoreState() &&
      !peripheral->isModifyServices()) {
    if (completion) completion(peripheral, std::nullopt);
    return;
  }
  const std::string identifier = peripheral->UUIDString();
  double attemptTimeout = timeout;
  {
    std::lock_guard lock(mutex_);
    // The reference points into the map, so filling it stores the new model. When a request is
    // already pending, the caller joins it: callbacks add up, while the targets and the retry
    // budget become those of the latest call.
    ModelPtr& model = connectionSessions_[identifier];
    if (!model) {
      model = std::make_shared<VanyxBLEConnectionModel>();
      model->peripheral = peripheral;  // fixed for the model's life: read without the lock
    }
    model->targetCharac = std::string(charactUUID);
    model->targetService = std::string(serviceUUID);
    model->connectionCallbacks.push_back(std::move(completion));
    model->reconnectCount = 0;
    model->reconnectTimeout = 0;
    // Makes answers to the previous attempt stale: if it was 1 it is now 2, and a late discovery
    // answer carrying 1 is dropped in endAttempt(). Clearing settingUp lets the next connect event
    // start a new set-up.
    model->attempt += 1;
    model->settingUp = false;
    // A timeout of 30 in the foreground gives 2 retries and 30 / 3 = 10 seconds per attempt. In
    // the background the single attempt keeps the full 30, and reconnectTimeout stays 0. The flag
    // is read directly because isBackground() would lock mutex_ a second time.
    if (timeout > 0 && !isBackground_) {
      model->reconnectCount = kAgentRetriesInRetryMode;
      model->reconnectTimeout = timeout / (kAgentRetriesInRetryMode + 1);
      attemptTimeout = model->reconnectTimeout;
    }
  }
  // Called after the request is stored and the lock released, so an event that follows immediately
  // finds the request and can take the lock.
  central_->connectPeripheral(peripheral, attemptTimeout);
}

void VanyxBLEAgent::centralManagerDidConnectPeripheral(VanyxBLECentralManager&,
                                                       const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  ModelPtr model;
  uint64_t attempt = 0;
  SetupTargets targets;
  {
    std::lock_guard lock(mutex_);
    auto it = connectionSessions_.find(peripheral->UUIDString());
    // Ignores links nobody asked this agent for, and a repeated connect event while set-up runs,
    // which would otherwise start a second discovery for the same attempt.
    if (it == connectionSessions_.end() || it->second->settingUp) return;
    model = it->second;
    model->settingUp = true;
    attempt = model->attempt;
    // Copied under the lock because a joining connectPeripheral() may rewrite both strings while
    // discovery is running.
    targets = SetupTargets{model->targetService, model->targetCharac};
  }
  setUpConnection(model, attempt, std::move(targets));
}

// The callbacks hold the model strongly and the agent weakly: the request's data outlives the
// discovery, while a released agent is not kept alive by it.
void VanyxBLEAgent::setUpConnection(const ModelPtr& model, uint64_t attempt, SetupTargets targets) {
  VANYX_LOGD(kVanyxBluetoothLogModule, "Start find service");
  std::weak_ptr<VanyxBLEAgent> weak = weak_from_this();
  model->peripheral->discoverServicesWithCompletion(
      [weak, model, attempt, targets = std::move(targets)](const VanyxBLEServiceList& services,
                                                           const std::optional<VanyxError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) return self->endAttempt(model, attempt, makeCoreBLEError(kCoreBLEErrorSetupDiscoveryFailed));
        if (targets.charac.empty()) {
          self->discoverEveryCharacteristic(model, attempt, services);
        } else {
          self->findTargetCharacteristic(model, attempt, services, targets);
        }
      });
}

// Services answer one by one; the first that holds the target ends the attempt, an error ends it with 398,
// and when every service answered without the target it ends with 398 too.
void VanyxBLEAgent::findTargetCharacteristic(const ModelPtr& model, uint64_t attempt,
                                             const VanyxBLEServiceList& services, const SetupTargets& targets) {
  VANYX_LOGD(kVanyxBluetoothLogModule, "targetService: {}  targetCharac: {}", targets.service, targets.charac);
  // With no services no answer would ever arrive to end the attempt, so it has to end here.
  if (services.empty()) return endAttempt(model, attempt, makeCoreBLEError(kCoreBLEErrorSetupDiscoveryFailed));
  // Shared by the callbacks of all services and atomic, so that exactly one of them sees zero.
  // With 3 services and the target in the second answer, that answer returns before decrementing;
  // the counter goes 3, 2, 1 and the failure line below is not reached.
  auto remaining = std::make_shared<std::atomic<size_t>>(services.size());
  const std::string targetService = lowerCasedUuidText(targets.service);
  const std::string targetCharac = lowerCasedUuidText(targets.charac);
  std::weak_ptr<VanyxBLEAgent> weak = weak_from_this();
  for (const auto& service : services) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "find service: {}", service->UUIDString());
    // Other services are searched too, but a characteristic with the right UUID counts only inside
    // the target service. A discovery error in another service still ends the attempt.
    bool inTargetService = lowerCasedUuidText(service->UUIDString()) == targetService;
    service->discoverCharacteristicsWithCompletion(
        [weak, model, attempt, remaining, inTargetService, targetCharac](const VanyxBLECharacteristicList& found,
                                                                        const std::optional<VanyxError>& error) {
          auto self = weak.lock();
          if (!self) return;
          if (error) return self->endAttempt(model, attempt, makeCoreBLEError(kCoreBLEErrorSetupDiscoveryFailed));
          for (const auto& characteristic : found) {
            VANYX_LOGD(kVanyxBluetoothLogModule, "find chara: {}", characteristic->UUIDString());
            if (inTargetService && lowerCasedUuidText(characteristic->UUIDString()) == targetCharac) {
              VANYX_LOGD(kVanyxBluetoothLogModule, "find service and chara success");
              return self->endAttempt(model, attempt, std::nullopt);
            }
          }
          if (--*remaining == 0) self->endAttempt(model, attempt, makeCoreBLEError(kCoreBLEErrorSetupDiscoveryFailed));
        });
  }
}

// Without a target every service's characteristics are discovered; the attempt succeeds once all answered
// (a link that drops meanwhile ends it through the disconnect event).
void VanyxBLEAgent::discoverEveryCharacteristic(const ModelPtr& model, uint64_t attempt,
                                                const VanyxBLEServiceList& services) {
  // Nothing was asked for, so an empty service list is a success here, unlike in
  // findTargetCharacteristic().
  if (services.empty()) return endAttempt(model, attempt, std::nullopt);
  auto remaining = std::make_shared<std::atomic<size_t>>(services.size());
  std::weak_ptr<VanyxBLEAgent> weak = weak_from_this();
  for (const auto& service : services) {
    // An answer counts whether or not it carries an error, so a service that fails to list its
    // characteristics does not fail the attempt.
    service->discoverCharacteristicsWithCompletion(
        [weak, model, attempt, remaining](const VanyxBLECharacteristicList&, const std::optional<VanyxError>&) {
          auto self = weak.lock();
          if (self && --*remaining == 0) self->endAttempt(model, attempt, std::nullopt);
        });
  }
}

// The gate each outcome passes. The request must still be pending, be the same model (a disconnect
// and a new connect may have replaced it) and be at the same attempt. If two answers carry attempt
// 4, the first passes and raises it to 5, and the second no longer matches.
void VanyxBLEAgent::endAttempt(const ModelPtr& model, uint64_t attempt, const std::optional<VanyxError>& error) {
  {
    std::lock_guard lock(mutex_);
    auto it = connectionSessions_.find(model->peripheral->UUIDString());
    if (it == connectionSessions_.end() || it->second != model || model->attempt != attempt) return;
    model->attempt += 1;  // later answers of this attempt are stale
    model->settingUp = false;
  }
  // Runs after the lock is released, since it takes the same lock again.
  handleCentralConnected(model, error);
}

// Either uses up a retry or finishes the request. With 2 retries, the first failure leaves 1 and
// the second leaves 0, both without telling the callers; the third failure finds none left and is
// passed to the callbacks.
void VanyxBLEAgent::handleCentralConnected(const ModelPtr& model, const std::optional<VanyxError>& error) {
  const auto& peripheral = model->peripheral;
  const std::string identifier = peripheral->UUIDString();
  if (identifier.empty()) return;
  // For this agent key the timer is cancelled before the retry decision, so also after a failed
  // attempt.
  if (central_->agentKey() == Vanyx_BLE_AGENT_SIG_MESH) central_->cancelConnectionTimer(peripheral);
  std::vector<VanyxBLEPeripheralCallback> callbacks;
  bool retry = false;
  double attemptTimeout;
  int64_t retriesLeft;
  {
    std::lock_guard lock(mutex_);
    if (error && model->reconnectCount > 0) {
      model->reconnectCount -= 1;
      connectionSessions_[identifier] = model;
      retry = true;
    } else {
      // The callbacks leave the model under the lock, so they can not be called twice; clear()
      // puts the moved-from vector into a known state.
      callbacks = std::move(model->connectionCallbacks);
      model->connectionCallbacks.clear();
      // Erases the entry only if it still holds this model, so that a newer request for the same
      // peripheral stays pending.
      if (auto it = connectionSessions_.find(identifier); it != connectionSessions_.end() && it->second == model) {
        connectionSessions_.erase(it);
      }
      // Recorded with the final answer, whichever it is. From here a disconnect event of this
      // peripheral is passed to the delegates, until that event removes the entry.
      connectedRecordList_.insert(identifier);
    }
    attemptTimeout = model->reconnectTimeout;
    retriesLeft = model->reconnectCount;
  }
  if (retry) return reconnectPeripheral(peripheral, attemptTimeout);
  reconnectLogEvent(attemptTimeout, retriesLeft, error);
  callPeripheralCallbacks(callbacks, peripheral, error);
}

void VanyxBLEAgent::reconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, double timeout) {
  // Cancels at the platform manager directly. The agent's own disconnectPeripheral() would erase
  // the pending request together with its waiting callbacks.
  if (auto platform = peripheral->cbPeripheral()) central_->cbManager()->cancelPeripheralConnection(platform);
  central_->connectPeripheral(peripheral, timeout);
}

void VanyxBLEAgent::reconnectLogEvent(double reconnectTimeout, int64_t reconnectCount,
                                      const std::optional<VanyxError>& error) {
  // Zero means the request was not in retry mode; such connects log no event.
  if (reconnectTimeout <= 0) return;
  // Retries used so far: success at the first attempt gives 2 - 2 = 0, at the third 2 - 0 = 2. A
  // failure gets here with no retries left, so it logs 2.
  int64_t attemptsBefore = kAgentRetriesInRetryMode - reconnectCount;
  auto& apm = VanyxSmartBLEAPMService::sharedInstance();
  if (error) {
    apm.logReconnectEvent("ble_log_reconnect_failure", attemptsBefore, error->code);
  } else if (attemptsBefore == 0) {
    apm.logReconnectEvent("ble_log_connect_success", 0, -1);
  } else {
    apm.logReconnectEvent("ble_log_reconnect_success", attemptsBefore, -1);
  }
}

void VanyxBLEAgent::centralManagerDidFailToConnectPeripheral(VanyxBLECentralManager&,
                                                             const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                             const VanyxError& error) {
  ModelPtr model;
  uint64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = connectionSessions_.find(peripheral->UUIDString());
    if (it == connectionSessions_.end()) return;
    model = it->second;
    // The event carries no attempt number, so it is taken to concern the current one. Unlike the
    // disconnect event, it ends an attempt whether or not set-up has begun.
    attempt = model->attempt;
  }
  endAttempt(model, attempt, error);
}

// ---- disconnect ----

void VanyxBLEAgent::disconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                         VanyxBLEPeripheralCallback completion, double timeout) {
  VANYX_LOGI(kVanyxBluetoothLogModule, "-> {} -> {} -> {}", peripheral ? peripheral->UUIDString() : "", "disconnect",
             "iphone active disconnect");
  if (refusesRole(kRoleSession)) return;
  if (!peripheral || !peripheral->cbPeripheral()) {
    if (completion) completion(peripheral, makeCoreBLEError(kCoreBLEErrorPeripheralMissing));
    VANYX_LOGD(kVanyxBluetoothLogModule, "Nil periperal");
    return;
  }
  const std::string identifier = peripheral->UUIDString();
  if (identifier.empty()) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Nil periperal UUIDString");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // With the entry gone, set-up answers still on their way fail the lookup in endAttempt(), so
    // they can neither report nor trigger a retry.
    connectionSessions_.erase(identifier);
    // Further disconnect requests for the same peripheral join this model, and one disconnect
    // event answers them all.
    ModelPtr& model = disconnectionSessions_[identifier];
    if (!model) {
      model = std::make_shared<VanyxBLEConnectionModel>();
      model->peripheral = peripheral;
    }
    model->disconnectCallbacks.push_back(std::move(completion));
  }
  central_->disconnectPeripheral(peripheral, timeout);
}

// Works in a fixed order: the delegates, then a connect request in set-up, then the callbacks
// waiting for the disconnect. Each group is called without the lock.
void VanyxBLEAgent::centralManagerDidDisconnectPeripheral(VanyxBLECentralManager&,
                                                          const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                          const std::optional<VanyxError>& error) {
  if (!peripheral) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Handle central disconnection nil peripheral");
    return;
  }
  const std::string identifier = peripheral->UUIDString();
  bool tellDelegates;
  ModelPtr settingUp;
  uint64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    // Decided before the steps below change the record. Apart from the mesh key, a link that drops
    // during a first set-up is not in the record yet, so the delegates hear nothing of it.
    tellDelegates = central_->agentKey() == Vanyx_BLE_AGENT_BLE_MESH || connectedRecordList_.count(identifier) > 0;
    // A request still waiting for its link is left alone: the disconnect event may belong to the
    // earlier connection that reconnectPeripheral() cancelled.
    if (auto it = connectionSessions_.find(identifier); it != connectionSessions_.end() && it->second->settingUp) {
      settingUp = it->second;
      attempt = settingUp->attempt;
    }
  }
  if (tellDelegates) {
    for (const auto& delegate : delegateSnapshot()) {
      delegate->onCentralDidDisconnecteFromPeripheral(peripheral);
      delegate->onCentralDidDisconnectFromPeripheral(peripheral, error);
    }
  }
  // The link of an attempt in set-up dropped: the attempt ends with the disconnect's error.
  if (settingUp) {
    // The fallback error is needed because endAttempt() reads a missing error as success, and a
    // disconnect event may come without one. With retries left, this starts the next attempt.
    endAttempt(settingUp, attempt,
               error.value_or(makeBleError(kBleErrorPeripheralDisconnected, "The link dropped during set-up.")));
  }
  std::vector<VanyxBLEPeripheralCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (auto it = disconnectionSessions_.find(identifier); it != disconnectionSessions_.end()) {
      callbacks = std::move(it->second->disconnectCallbacks);
      disconnectionSessions_.erase(it);
    }
    // Must come after endAttempt(): a final failure there records the identifier again, and
    // erasing earlier would leave it recorded for a link that is gone.
    connectedRecordList_.erase(identifier);
  }
  callPeripheralCallbacks(callbacks, peripheral, std::nullopt);
}

}  // namespace vanyx
