/*
 * Pairs a dual-mode device in two stages, a BLE pre-activation and then the delivery of the Wi-Fi
 * credentials, and reports the outcome through the caller's blocks. A start stores the blocks and
 * the token, the pre-activation's success leads to the send, and the send reads the stored blocks
 * back. Beside this runs a reconnect path: a notice that the watched device dropped its link
 * starts a pause, after which the BLE half runs again for that device. The blocks, the watched
 * device and the flags are shared between these paths under secretDualMutex_, which is released
 * before a caller's block is called. Callbacks hold the manager weakly and stop when it is gone.
 */
#include "ble/session/pairing/secret_dual_mode_new_active.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble/session/pairing/secret_dual_mode_wifi_config.h"
#include "ble/session/secret_new_config.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// Config type of the Wi-Fi credentials; the device answers one byte.
constexpr uint64_t kSecretDualCredentialsType = 33;
constexpr uint8_t kSecretDualAccepted = 0x00;
constexpr uint8_t kSecretDualRefused = 0x01;
// A device that has not answered the credentials by then is taken as having accepted them.
constexpr double kSecretDualPairAckSeconds = 1.5;
// The pause before the reconnect rule looks for a device that dropped its link.
constexpr double kSecretDualReconnectSeconds = 3.0;
constexpr const char* kSecretDualPairAckKey = "dual.pairAck";

}  // namespace

std::shared_ptr<VanyxBLESecretDualModeNewActive> VanyxBLESecretDualModeNewActive::create() {
  // Observers are added after the shared pointer exists: observeDeviceDisconnect calls
  // shared_from_this(), which throws while no shared pointer owns the object. For this reason the
  // calls cannot move into the constructor.
  std::shared_ptr<VanyxBLESecretDualModeNewActive> manager(new VanyxBLESecretDualModeNewActive());
  manager->observeBluetoothClose();
  manager->observeDeviceDisconnect();
  return manager;
}

// A bind refusal arrives through the success path, so success callbacks must test for it before
// they treat the device as activated. A null result, or an errorCode that is not a string, does
// not count as a refusal.
bool VanyxBLESecretDualModeNewActive::isBindRefusal(const Value& result) {
  if (!result.is_object() || !result.contains("errorCode") || !result["errorCode"].is_string()) return false;
  return activeSuccessErrorTable().contains(result["errorCode"].get<std::string>());
}

void VanyxBLESecretDualModeNewActive::postActiveDeviceUpdateState(const std::string& uuid) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEActiveDeviceUpdateState,
                                                      Value{{"uuid", uuid}, {"state", 3u}});
}

// The new observer is registered before the old token is let go, so a repeated start leaves no gap
// in listening. With `observe` false the token is just taken out and dropped.
void VanyxBLESecretDualModeNewActive::observeReconnect(bool observe) {
  ObserverToken old;
  if (observe) {
    // shared_from_this() yields the base type, so the weak pointer has that type too, and each
    // callback casts it back. The cast also gives null when the manager no longer exists, which
    // one test then covers.
    std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
    old = std::exchange(reconnectObserver_,
                        NotificationCenter::defaultCenter().addObserver(
                            std::string(kNotificationBLESecretEDeviceDisconnect), [weakBase](const Notification& n) {
                              auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
                              if (self) self->reconnectDualModuleDevice(n);
                            }));
  } else {
    old = std::move(reconnectObserver_);
  }
  old.reset();
}

void VanyxBLESecretDualModeNewActive::startActiveWithDeviceSsid(
    const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd, const std::string& token,
    std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate, VanyxSuccessID success, VanyxFailureError failure) {
  startWithDevice(false, device, ssid, passwd, token, std::move(handlerDelegate), std::move(success), std::move(failure));
}

void VanyxBLESecretDualModeNewActive::multiActiveWithDevice(
    const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd, const std::string& token,
    std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate, VanyxSuccessID success, VanyxFailureError failure) {
  startWithDevice(true, device, ssid, passwd, token, std::move(handlerDelegate), std::move(success), std::move(failure));
}

void VanyxBLESecretDualModeNewActive::startWithDevice(bool multi, const VanyxBLEDevicePtr& device,
                                                      const std::string& ssid, const std::string& passwd,
                                                      const std::string& token,
                                                      std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  // Registered once: a repeated start replaces the observer.
  observeReconnect(!multi);
  const auto model = device ? device->fields().advModel : nullptr;
  const bool wired = model && vanyxDualModeIsWired(model->bleType, model->bleCommunicationCapability, !multi);
  // Credentials travel as JSON text: bytes that are not UTF-8 could not be written and are refused here.
  if ((!wired && (ssid.empty() || token.empty())) || !vanyxBLEWifiCredentialsAreText(ssid, passwd, token)) {
    failureError(failure, BLEError::errorWithErrorCode(119, "VANYX_BLE_WIFI_CONFIG_CHECK_FAILURE"));
    return;
  }
  setHandlerDelegate(handlerDelegate);
  {
    std::lock_guard lock(secretDualMutex_);
    // Stored before the pre-activation begins, because its callbacks and the later send read the
    // blocks from here.
    successBlock_ = success;
    failureBlock_ = failure;
    token_ = token;
  }
  if (multi && device) device->updateActiveEvent();
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  startPreActiveWithDevice(
      device,
      [weakBase, ssid, passwd, token](const Value& result) {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        if (!self) return;
        if (isBindRefusal(result)) {
          // Bound elsewhere: the caller reads the refusal, the device gets no credentials.
          VanyxSuccessID success;
          {
            // The block is copied under the lock and called after its release. secretDualMutex_ is
            // not recursive, so a block that called back into this manager, for instance to start
            // again, would otherwise deadlock.
            std::lock_guard lock(self->secretDualMutex_);
            success = self->successBlock_;
          }
          if (success) success(result);
          return;
        }
        // The state change is posted before the credentials are sent, so listeners hear of the
        // activation ahead of any delivery result.
        if (auto device = self->dualDevice()) postActiveDeviceUpdateState(device->uuid());
        self->sendConfigWifiInfoWithSsid(ssid, passwd, token);
      },
      [weakBase](const VanyxError& error) {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        if (!self) return;
        VanyxFailureError failure;
        {
          std::lock_guard lock(self->secretDualMutex_);
          failure = self->failureBlock_;
        }
        self->failureError(failure, error);
      });
}

void VanyxBLESecretDualModeNewActive::startPreActiveWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                                               VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  // When openPreActive returns false, this call goes no further. The closure enters this method
  // again with the same arguments, so nothing that must happen once per pre-activation may stand
  // above this check.
  if (!openPreActive(device, failure, [weakBase, device, success, failure] {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        if (self) self->startPreActiveWithDevice(device, success, failure);
      })) {
    return;
  }
  {
    std::lock_guard lock(secretDualMutex_);
    // A new pre-activation makes the reconnect rule available again after an earlier run had used
    // it up. The reconnect path calls execDualActiveSuccess directly and so does not clear the
    // flag.
    reconnectFlag_ = false;
  }
  execDualActiveSuccess(std::move(success), std::move(failure));
}

void VanyxBLESecretDualModeNewActive::willUseEncryptionKey() {
  // A BLE half without a success block is the reconnect rule's own: it runs at most once.
  if (dualSuccess()) return;
  // Once set, the flag makes both reconnectDualModuleDevice and reconnectAfterPause return early,
  // until a new pre-activation or cleanReconnectDevice clears it.
  std::lock_guard lock(secretDualMutex_);
  reconnectFlag_ = true;
}

void VanyxBLESecretDualModeNewActive::sendConfigWifiInfoWithSsid(const std::string& ssid, const std::string& passwd,
                                                                 const std::string& token) {
  // With a null device the send depends on the one this manager already has; without it the
  // failure block gets 110.
  sendConfigWifiInfoWithSsidDevice(ssid, passwd, token, nullptr);
}

void VanyxBLESecretDualModeNewActive::pairWithToken(const std::string& token, const std::string& ssid,
                                                    const std::string& pwd) {
  pairWithTokenWithDevice(nullptr, token, ssid, pwd);
}

void VanyxBLESecretDualModeNewActive::pairWithTokenWithDevice(const VanyxBLEDevicePtr& device, const std::string& token,
                                                              const std::string& ssid, const std::string& pwd) {
  // The argument order changes here: token, ssid, password come in, and ssid, password, token go
  // out. All three are strings, so the compiler would not notice a mix-up.
  sendConfigWifiInfoWithSsidDevice(ssid, pwd, token, device);
}

void VanyxBLESecretDualModeNewActive::sendConfigWifiInfoWithSsidDevice(const std::string& ssid,
                                                                       const std::string& passwd,
                                                                       const std::string& token,
                                                                       const VanyxBLEDevicePtr& given) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE-WIFI Security SEND WIFI INFO");
  VanyxSuccessID success;
  VanyxFailureError failure;
  {
    std::lock_guard lock(secretDualMutex_);
    token_ = token;
    // The blocks are copied here and handed on to sendWifiInfo, so a start that replaces the
    // stored ones meanwhile does not change who hears the result of this delivery.
    success = successBlock_;
    failure = failureBlock_;
  }
  if (!dualDevice() && given) setDualDevice(given);
  auto device = dualDevice();
  if (!device) {
    failureError(failure, BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  // The payload comes through a callback. The closures hold the device by its shared pointer, so
  // it stays alive until then, whereas the manager is held weakly: if it is gone, nothing is sent
  // and no block is called.
  prepareWifiInfoPayload(
      device, ssid, passwd, token,
      [weakBase, device, success, failure](const Bytes& payload) {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        if (self) self->sendWifiInfo(payload, device, success, failure);
      },
      [weakBase, device] {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        if (!self) return;
        const auto error = credentialDeliveryError(device, 141, "VANYX_BLE_FETCH_SL_API_FAILURE");
        self->failureError(self->dualFailure(), error);
      });
}

void VanyxBLESecretDualModeNewActive::sendWifiInfo(const Bytes& payload, const VanyxBLEDevicePtr& device,
                                                   VanyxSuccessID success, VanyxFailureError failure) {
  {
    std::lock_guard lock(secretDualMutex_);
    // From this point the reconnect rule has a device to watch; a link dropped before the first
    // send matches nothing. The member is a weak pointer, so watching does not keep the device
    // alive.
    reconnectDeviceInfo_ = device;
    // Each send reports once: by the device's answer or by the 1.5 s rule, whichever comes first.
    isPairAck_ = false;
  }
  auto config = device->configManager();
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  // Security-level devices take the credentials as transparent data. The 1.5 s rule is not armed
  // for them: success is reported when the publish call reports its own success, and a failure is
  // built from 142.
  if (device->fields().isSecurityLevelDevice) {
    auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config);
    auto sendFailed = [weakBase, device, failure](const VanyxError&) {
      auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
      if (!self) return;
      self->failureError(failure, credentialDeliveryError(device, 142, "VANYX_BLE_CONFIG_INFO_SL_FAILURE"));
    };
    // A configuration of another type cannot carry transparent data. It goes through the same
    // closure as a failed publish, so both cases reach the caller alike.
    if (!secret) {
      sendFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(142));
      return;
    }
    secret->publishTransparentDataWithDeviceInfo(
        device, payload,
        [weakBase, success] {
          auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
          if (!self) return;
          {
            std::lock_guard lock(self->secretDualMutex_);
            self->isPairAck_ = true;
          }
          if (success) success(nullptr);
          // This drops all delayed calls pending in performs_, not one key. The 10 s window of the
          // state query is kept there too, while the reconnect pause has its own holder and goes
          // on.
          self->performs_.cancelAll();
        },
        sendFailed);
    return;
  }
  // Taking the first of the device's answer and this rule: a device silent for 1.5 s accepted.
  performs_.perform(kSecretDualPairAckKey, secondsToDuration(kSecretDualPairAckSeconds), mainQueue(),
                    [weakBase, success] {
                      auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
                      if (!self) return;
                      {
                        std::lock_guard lock(self->secretDualMutex_);
                        // Test and set happen under one lock, so the rule and the device's answer
                        // cannot both report. A 00 after 0.4 s sets the flag and the rule finds it
                        // set. Without an answer the rule reports success at 1.5 s, and a 00 at 2
                        // s stays silent. Without a success block the flag is left as it was, so a
                        // later refusal can still be reported.
                        if (self->isPairAck_ || !success) return;
                        self->isPairAck_ = true;
                      }
                      success(nullptr);
                    });
  if (!config) {
    failureError(failure, credentialDeliveryError(device, 107, "VANYX_BLE_CONFIG_INFO_FAILURE"));
    return;
  }
  // Whether this answer is the first report of the send.
  auto firstReport = [](const std::shared_ptr<VanyxBLESecretDualModeNewActive>& self) {
    std::lock_guard lock(self->secretDualMutex_);
    // std::exchange returns the old value: the first caller finds false and gets true back, and
    // later callers get false until the next send resets the flag. Calling this claims the report,
    // so each callback may call it just once.
    return !std::exchange(self->isPairAck_, true);
  };
  config->publishCommandWithDeviceInfo(
      device, kSecretDualCredentialsType, payload,
      [weakBase, device, success, failure, firstReport](const Bytes& answer) {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        // An answer that is not exactly one byte long is ignored, as is a byte other than 00 and
        // 01. The 1.5 s rule stays armed in these cases and decides.
        if (!self || answer.size() != 1) return;
        if (answer[0] == kSecretDualAccepted) {
          if (firstReport(self) && success) success(nullptr);
          // Cancels by key, so other delayed calls in performs_, such as the state query's window,
          // keep running.
          if (!self->keepPairAckRuleForTesting_.load()) self->performs_.cancel(kSecretDualPairAckKey);
        } else if (answer[0] == kSecretDualRefused) {
          // With a success block set, a 01 after 0.5 s is the first report and fails the pairing
          // with the error built from 107. The same 01 after 2 s comes behind the success given at
          // 1.5 s and is merely logged, so the caller does not get two contradicting results.
          const bool first = firstReport(self);
          const auto error = credentialDeliveryError(device, 107, "VANYX_BLE_CONFIG_INFO_FAILURE");
          if (!first) {
            VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> wifi config -> refused after the send was reported",
                       device->uuid());
            return;
          }
          self->failureError(failure, error);
        }
      },
      [weakBase, device, failure, firstReport](const VanyxError& error) {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
        if (!self) return;
        // A device that joins Wi-Fi drops its link, failing a command already taken as accepted.
        if (!firstReport(self)) {
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> wifi config -> command ended after the report: {}",
                     device->uuid(), error.code);
          return;
        }
        self->failureError(failure, credentialDeliveryError(device, 107, "VANYX_BLE_CONFIG_INFO_FAILURE"));
      });
}

void VanyxBLESecretDualModeNewActive::reconnectDualModuleDevice(const Notification& notification) {
  // A missing uuid, or one that is not a string, becomes "" and is turned away by the test below.
  const std::string uuid = notification.userInfo.is_object() && notification.userInfo.contains("uuid") &&
                                   notification.userInfo["uuid"].is_string()
                               ? notification.userInfo["uuid"].get<std::string>()
                               : std::string();
  {
    std::lock_guard lock(secretDualMutex_);
    auto watched = reconnectDeviceInfo_.lock();
    // The rule goes on for a device that still exists, was the last to be sent credentials and has
    // the notified uuid, as long as the flag is clear.
    if (uuid.empty() || !watched || watched->uuid() != uuid || reconnectFlag_) return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  // The pause has its own DelayedCalls because a successful transparent send calls
  // performs_.cancelAll(), which would otherwise drop the reconnect just when the device is about
  // to need it. The device and the flag can change during the pause, so reconnectAfterPause tests
  // them again.
  reconnectPause_.perform("dual.reconnect", secondsToDuration(kSecretDualReconnectSeconds), mainQueue(),
                          [weakBase, uuid] {
                            auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock());
                            if (self) self->reconnectAfterPause(uuid);
                          });
}

void VanyxBLESecretDualModeNewActive::reconnectAfterPause(const std::string& uuid) {
  // Without an entry for this uuid in the status service there is nothing to connect to, and the
  // rule ends here with the flag unchanged.
  if (!VanyxBLEStatusService::sharedInstance().getReconnectDeviceWithKey(uuid)) return;
  VanyxBLEDevicePtr device;
  {
    std::lock_guard lock(secretDualMutex_);
    device = reconnectDeviceInfo_.lock();
    // Forgotten meanwhile, or another device's.
    if (!device || device->uuid() != uuid || reconnectFlag_) return;
  }
  // Prepares the device for another BLE half: the uuid is written to the fields and the
  // advertisement model, and the model is marked as not active. The model is reached through a
  // pointer, so copies of the fields taken earlier see this change as well.
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    if (f.advModel) {
      f.advModel->uuid = uuid;
      f.advModel->isActive = false;
    }
    f.uuid = uuid;
  });
  // execDualActiveSuccess takes no device argument, so the device has to be set before either call
  // below.
  setDualDevice(device);
  const auto fields = device->fields();
  // The uuid was written just above and is not empty, so in effect this stops a device that has no
  // advertisement model.
  if (!fields.advModel || !fields.advModel->uuid || fields.advModel->uuid->empty()) return;
  if (!fields.isSupportReportConfigState) {
    // The null success block matters: willUseEncryptionKey recognises the reconnect by it and
    // marks the rule as used.
    execDualActiveSuccess(nullptr, nullptr);
    return;
  }
  // The device leads to its manager through activeManager(), and the manager keeps this block. A
  // shared pointer here could therefore make a cycle that keeps both alive.
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  execDualActiveSuccess(
      [weakDevice](const Value&) {
        auto device = weakDevice.lock();
        if (!device) return;
        postActiveDeviceUpdateState(device->uuid());
        // The manager is looked up through the device when the block runs, so the one the device
        // has at that moment is served. If it is of another type, setDualDevice is skipped but the
        // state query below is still sent.
        if (auto manager = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(device->activeManager())) {
          manager->setDualDevice(device);
        }
        // The device answers with its configuration state, which the state query's observer reads.
        if (auto config = device->configManager()) {
          config->publishWifiTransportDataWithDeviceInfo(device, vanyxDualModeStateQueryRequest(), nullptr, nullptr);
        }
      },
      nullptr);
}

// Clears the flag along with the device, so the next device starts with an unused rule. A pause
// already running needs no cancelling: reconnectAfterPause finds no watched device and returns.
// With another uuid both members stay as they are.
void VanyxBLESecretDualModeNewActive::cleanReconnectDevice(const std::string& uuid) {
  std::lock_guard lock(secretDualMutex_);
  auto watched = reconnectDeviceInfo_.lock();
  if (!watched || watched->uuid() != uuid) return;
  reconnectDeviceInfo_.reset();
  reconnectFlag_ = false;
}

void VanyxBLESecretDualModeNewActive::setMiniPairId(std::string pairId) {
  std::lock_guard lock(secretDualMutex_);
  miniPairId_ = std::move(pairId);
}

// Returns a copy made while the lock is held. It takes secretDualMutex_ itself, so code that
// already holds the mutex must not call it; postQueryEvent, which calls it, passes this rule on.
std::string VanyxBLESecretDualModeNewActive::miniPairId() const {
  std::lock_guard lock(secretDualMutex_);
  return miniPairId_;
}

bool VanyxBLESecretDualModeNewActive::reconnectFlag() const {
  std::lock_guard lock(secretDualMutex_);
  return reconnectFlag_;
}

bool VanyxBLESecretDualModeNewActive::pairstate() const {
  std::lock_guard lock(secretDualMutex_);
  return pairstate_;
}

bool VanyxBLESecretDualModeNewActive::isPairAck() const {
  std::lock_guard lock(secretDualMutex_);
  return isPairAck_;
}

// Gives a shared pointer that keeps the device alive while the caller uses it, or null when no
// device is watched or it no longer exists.
VanyxBLEDevicePtr VanyxBLESecretDualModeNewActive::reconnectDeviceInfo() const {
  std::lock_guard lock(secretDualMutex_);
  return reconnectDeviceInfo_.lock();
}

}  // namespace vanyx
