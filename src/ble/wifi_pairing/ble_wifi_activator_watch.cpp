// The BLE Wi-Fi activator's cloud watch: the token poller and the notifications it observes while a pairing
// waits (the poller's answers, the home's new device, the session's state, the device's network error
// reports), the 60 s plug-and-play timer and the hand-over to BLE-only activation.
#include <algorithm>

#include "foundation/hex.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/core/config_protocol.h"
#include "ble/session/pairing/base_new_active.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble/wifi_pairing/ble_poll_device_service.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "ble/wifi_pairing/ble_wifi_device_replies.h"
#include "ble/wifi_pairing/ble_wifi_point_helper.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "device_model/cache/device_utils.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

// Gates the fallback to BLE-only activation: both the plug-and-play timer and a network error
// report ask it before calling plugPlayFallback.
bool wifiWatchIsPlugPlayType(uint32_t type) { return type == 7 || type == 11; }

// Versions of the device protocol whose session finishes its sync with the registered device id.
bool wifiWatchSyncsByPv(const std::string& pv) {
  // atof reads the version as a decimal number and gives 0 for text that is none. So "3.7" and
  // "4.2" pass, while "3.5", "4.0", "4.1" and an empty version do not.
  const double v = std::atof(pv.c_str());
  return (v >= 3.7 && v < 4.0) || v >= 4.2;
}

// Lets two uuids be compared whatever their letter case. The unsigned char parameter matters:
// tolower is undefined for the negative values a plain char can hold.
std::string wifiWatchLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool VanyxSmartBLEWifiActivator::reportBelongsToRun(const Value& object, bool needUuid) const {
  // Only the observers of a running pairing call this: a report counts for the device of that pairing only.
  const std::string uuid = object.is_object() ? vanyxsdk_toString(object.value("uuid", Value())) : std::string();
  if (needUuid && uuid.empty()) return false;
  // A run that has no uuid matches nothing. Without this test a report lacking a uuid would
  // compare equal to it, empty against empty.
  if (uuid_.empty()) return false;
  return wifiWatchLower(uuid) == wifiWatchLower(uuid_);
}

// Checks the token, stops the service's earlier Wi-Fi configuration, subscribes to the three
// cloud-side notifications and starts the poller last, so its first answer already finds an
// observer. With a token that cannot be read no poll starts, and who ends the run depends on
// whether the plug-and-play timer is still pending.
void VanyxSmartBLEWifiActivator::startDiscoverWithTimeout(double seconds) {
  if (!vanyxsdk_tokenOfRegisterString(token_)) {
    const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiTokenLengthCode);
    if (delayed_.pendingCount("plugPlayTimer") != 0) {
      // The plug-and-play timer decides the run.
      configTrackWithError(error, step_);
    } else {
      // Nothing else would end the run: the app would wait for ever.
      bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, error);
      _stopDiscover();
    }
    cleanTrackInfo();
    return;
  }
  activatorService()->stopConfigWiFi();
  // The observers hold a weak pointer and the run number of this moment. If they were made in run
  // 4 and run_ is 5 when a notification arrives, it is dropped instead of acting on the new run.
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  auto observe = [&](std::string_view name, void (VanyxSmartBLEWifiActivator::*handler)(const Notification&)) {
    watchObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(name), mainQueue(), [weak, run, handler](const Notification& n) {
          auto self = weak.lock();
          if (self && self->run_ == run) ((*self).*handler)(n);
        }));
  };
  // The list holds the registrations. Emptying it first replaces those of an earlier start, so one
  // notification is not handled twice.
  watchObservers_.clear();
  observe(kNotificationBLEPollDeviceStateUpdate, &VanyxSmartBLEWifiActivator::stateUpdate);
  observe(kNotificationGatewayListAdded, &VanyxSmartBLEWifiActivator::deviceAdd);
  observe(kNotificationBLENotificationErrorNetworkReport, &VanyxSmartBLEWifiActivator::errorNetworkingReport);
  activatorService()->startDiscoverWithRegisterString(token_, seconds);
}

// Subscribes to what the device itself reports over BLE. These registrations are kept apart from
// watchObservers_, so removeDeviceNotification can end them without touching the cloud watch.
// Calling it again replaces the earlier set.
void VanyxSmartBLEWifiActivator::addDeviceNotification() {
  deviceObservers_.clear();
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  auto observe = [&](std::string_view name, void (VanyxSmartBLEWifiActivator::*handler)(const Notification&)) {
    deviceObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(name), mainQueue(), [weak, run, handler](const Notification& n) {
          auto self = weak.lock();
          if (self && self->run_ == run) ((*self).*handler)(n);
        }));
  };
  observe(kNotificationBLENotificationConfigStateReport, &VanyxSmartBLEWifiActivator::configStateReport);
  observe(kNotificationBLENotificationWifiList, &VanyxSmartBLEWifiActivator::replyQueryWifiList);
  observe(kNotificationBLENotificationLoadDeviceLog, &VanyxSmartBLEWifiActivator::replyLoadDeviceLog);
  observe(kNotificationBLEActiveDeviceUpdateState, &VanyxSmartBLEWifiActivator::deviceStateUpdate);
}

void VanyxSmartBLEWifiActivator::removeDeviceNotification() { deviceObservers_.clear(); }

// ---- the poller's answers ----

void VanyxSmartBLEWifiActivator::stateUpdate(const Notification& notification) {
  // The notification carries either an "error" or a "deviceModel"; when an error is present the
  // model is not looked at.
  auto errorIt = notification.userInfoObjects.find("error");
  if (errorIt != notification.userInfoObjects.end()) {
    // The pointer form of any_cast gives null for another type instead of throwing, so a payload
    // of an unexpected type is ignored.
    const auto* error = std::any_cast<VanyxError>(&errorIt->second);
    if (!error) return;
    // Names the stage for the tracking: 1512 gives "timeout", the not-online code gives
    // "mq_online" and any other code gives "token_failure".
    step_ = error->code == 1512 ? "timeout" : error->code == kVanyxBLEPollNotOnlineCode ? "mq_online" : "token_failure";
    auto device = session();
    if (sessionConnectedAndReady(device)) isBleConnected_ = true;
    // Copied because error points into the notification, which may be gone by the time the log
    // upload answers.
    const VanyxError pollError = *error;
    // The device's log is fetched before the run is ended, and the poll error then waits for that
    // upload's answer. Without a session, or when the device or the run does not support it, the
    // error ends the run at once.
    if (device && device->fields().isSupportUploadDeviceLog && isSupportConfigRepeat()) {
      std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
      const uint64_t run = run_;
      VanyxBLETransportRequest request;
      request.uuid = uuid_;
      // The log and the upload's own error are both ignored here: whatever the upload gives, the
      // run ends with the poll error that started it.
      uploadDeviceLogWithModel(request, [weak, run, pollError](std::optional<std::string>, std::optional<VanyxError>) {
        auto self = weak.lock();
        if (self && self->run_ == run) self->pollErrorEnds(pollError);
      });
      return;
    }
    pollErrorEnds(pollError);
    return;
  }
  auto modelIt = notification.userInfoObjects.find("deviceModel");
  if (modelIt == notification.userInfoObjects.end()) return;
  const auto* model = std::any_cast<std::shared_ptr<VanyxSmartDeviceModel>>(&modelIt->second);
  if (!model || !*model) return;
  deviceFound(*model);
}

void VanyxSmartBLEWifiActivator::pollErrorEnds(const VanyxError& error) { resetThenFinal(error, error.code); }

// Handles the device the poller found. It starts a subscription and a record fetch, then carries
// on at once with the online status, session key and success tracking. The app gets its device
// later, from the fetch's callback, once the cache has been written.
void VanyxSmartBLEWifiActivator::deviceFound(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  // Copied by value because the callbacks may run after the cleanTrackInfo call at the end of this
  // method; their events still need the values of this run.
  const std::string devId = model->devId();
  const std::string eventTok = eventToken();
  const std::string type = type_;
  const std::string identifier = identifier_;

  // Subscribe and record fetch in parallel; once both answered, a beacon-Wi-Fi master starts the batch.
  struct Join {
    // One count for each of the two requests. Each takes it down once, on success or on failure,
    // so whichever answers second reaches 0 and goes on.
    std::atomic<int> left{2};
  };
  auto join = std::make_shared<Join>();
  auto joined = [join, model] {
    if (--join->left != 0) return;
    vanyxsdk_dispatch_async_on_default_global_thread([model] {
      auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid());
      auto adv = device ? device->fields().advModel : nullptr;
      if (!adv || !adv->isBeaconWiFi) return;
      // The hook is filled by the multi-device module when that is registered; otherwise no batch
      // follows.
      if (auto start = vanyxSmartBLEWifiActivatorHooks().startActTalvexWithMaster) start(model);
    });
  };
  // A failed subscription counts as an answer too; otherwise the join would stay at 1 and the
  // batch would never start.
  model->subscribeWithSuccess([joined] { joined(); }, [joined](const VanyxError&) { joined(); });
  VanyxPairingDeviceSync::syncDeviceInfoWithDevId(
      devId, Value::object(),
      [weak, run, joined, devId, eventTok, type, identifier](const std::shared_ptr<VanyxSmartDeviceModel>& fetched) {
        // Counted before the run is checked, so the batch start does not depend on this run still
        // being the current one.
        joined();
        auto self = weak.lock();
        if (!self || self->run_ != run) return;
        if (fetched) VanyxCoreCacheService::sharedInstance().addDeviceModel(fetched);
        // The lookup by device id waits until the cache writes are through, so it can find the
        // record just added. The run is checked again inside because it may have ended during that
        // wait.
        VanyxPairingDeviceSync::afterDeviceCacheWrites([weak, run, devId, eventTok, type, identifier] {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
          self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(device ? device->deviceModel() : nullptr, std::nullopt);
          VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(
              kVanyxBLEWifiTrackEvent, Value{{"type", type}, {"msg", "update_device"}, {"token", eventTok}},
              Value{{"step", "update_device"}}, "track", identifier);
          self->cleanTrackInfo();
        });
      },
      [weak, run, joined, eventTok, type, identifier](const VanyxError&) {
        joined();
        auto self = weak.lock();
        if (!self || self->run_ != run) return;
        self->step_ = "update_device_failure";
        VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(
            kVanyxBLEWifiTrackEvent, Value{{"type", type}, {"msg", "update_device_failure"}, {"token", eventTok}},
            Value{{"step", "update_device_failure"}}, "track", identifier);
        self->cleanTrackInfo();
      });

  // From here wifiActivatorTimeoutAction takes the device as found: it stops the discovery and
  // reports no failure.
  pollDevice_ = model;
  VanyxBLEBizTools::updateBLEDeviceOnline(model);
  // For a model that is not online, the session key, the success tracking and the stop of the
  // discovery below are skipped. The two requests started above go on regardless.
  if (!model->isOnline()) return;
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  if (device) {
    // Written to the session first, because the sync further down reads the id back from the
    // session's fields.
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = devId; });
    auto config = device->configManager();
    auto codec = config ? config->cryptologyManager() : nullptr;
    if (codec) {
      Bytes keyBytes;
      // The new session key is the MD5 of up to six characters of the local key followed by the
      // decoded bytes of the device's random. With a 12-digit hexadecimal random that is 6 + 6 =
      // 12 bytes of input. The order of the two parts is part of the result.
      const std::string localKey = model->localKey().substr(0, 6);
      keyBytes.insert(keyBytes.end(), localKey.begin(), localKey.end());
      const Bytes srand = vanyxsdk_dataFromHexString(codec->deviceSrand());
      keyBytes.insert(keyBytes.end(), srand.begin(), srand.end());
      codec->setSessionKey(vanyxsdk_md5String(keyBytes));
    }
    const auto fields = device->fields();
    // The BLE online status is raised only while the link is really up; a session alone does not
    // prove that.
    if (fields.peripheral && fields.peripheral->isConnected()) {
      VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(devId, true);
    }
  }
  Value attributes = attributesSuccessWithDeviceModel(*model);
  attributes["capability"] = model->capability();
  logEvent(attributes, model);
  track(Value{{"type", type_}, {"config_result", "success"}, {"token", eventToken()}}, "online", "end");
  if (device && wifiWatchSyncsByPv(device->fields().pv)) {
    VanyxSmartBLEManager::sharedInstance().setHomeId(homeId_);
    // The home id is already set on the manager when the sync is asked for. An active manager of
    // another class fails the cast and is skipped.
    if (auto active = std::dynamic_pointer_cast<VanyxBLEBaseNewActive>(device->activeManager())) {
      active->syncDeviceInfoWithRegisteredDevId(device->fields().devId);
    }
  }
  _stopDiscover();
  cleanTrackInfo();
}

// Takes note of a device the home gained while the run waits: its uuid is kept and an event is
// logged. It neither compares the device with uuid_ nor ends the run. A device not yet in the
// cache is ignored.
void VanyxSmartBLEWifiActivator::deviceAdd(const Notification& notification) {
  const Value& object = notification.object;
  const std::string gwId = object.is_object() ? vanyxsdk_toString(object.value("gwId", Value())) : std::string();
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(gwId);
  if (!model) return;
  if (!model->uuid().empty()) successUUIDs_.push_back(model->uuid());
  logEventWithDeviceModel(model);
}

void VanyxSmartBLEWifiActivator::deviceStateUpdate(const Notification& notification) {
  const Value& object = notification.object;
  const std::string uuid = object.is_object() ? vanyxsdk_toString(object.value("uuid", Value())) : std::string();
  const int64_t state = object.is_object() ? vanyxsdk_toInt(object.value("state", Value())) : 0;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxSmartBLEWifiActivator log] deviceStateUpdate uuid={}, state={}", uuid,
             state);
  // Only the connected state of this run's own device goes further. The empty test keeps a
  // notification without a uuid from matching a run without one.
  if (uuid.empty() || uuid != uuid_ || state != VanyxBLEDeviceStateConnected) return;
  auto device = session();
  if (!device) return;
  const auto fields = device->fields();
  if (fields.isSecurityLevelDevice) isPSK_ = true;
  if (!isSupportConfigRepeat()) return;
  if (fields.isSupportQueryWifiList) {
    // A device that can list its Wi-Fi networks no longer falls back by timer. This also changes
    // startDiscoverWithTimeout: with no timer pending, an unreadable token makes it report the
    // error and stop by itself.
    delayed_.cancel("plugPlayTimer");
    std::string promoted;
    // Type 2 becomes 5 and type 3 becomes 6. Any other type stays as it is and sends no event, so
    // a second connection does not promote it again.
    if (type_ == "wifi_config_ble_wifi_2") promoted = "wifi_config_ble_wifi_5";
    if (type_ == "wifi_config_ble_wifi_3") promoted = "wifi_config_ble_wifi_6";
    if (!promoted.empty()) {
      type_ = promoted;
      VanyxSDKLogUtils::vanyxsdk_eventWithType(
          "huink_fhe94jaio458o4hv017pakuxh2sqlq1a",
          Value{{"type", type_}, {"token", eventToken()}, {"uuid", uuid_}, {"pid", pid_}});
    }
  }
  // Ends the poll ten seconds early, for instance at 110 s of 120 s, which leaves room for the log
  // upload stateUpdate starts when the poll fails.
  if (fields.isSupportUploadDeviceLog) activatorService()->changeDiscoverTimeout(configTimeout_ - 10);
}

// Acts on the error number the device reports for its network. 0 and 9 only change what a later
// time-out will say, 1 to 8 end the run or turn it into BLE-only activation, and other numbers are
// ignored.
void VanyxSmartBLEWifiActivator::errorNetworkingReport(const Notification& notification) {
  const Value& object = notification.object;
  if (!reportBelongsToRun(object, false)) return;
  auto device = session();
  if (device && device->fields().isSupportReportConfigState && isSupportConfigRepeat()) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[not support error report] isSupportReportConfigState => 1 , "
               "isSupportConfigRepeat => 1");
    return;
  }
  const auto number = vanyxBLENetworkErrorCode(object.value("error", Value()));
  if (!number) return;
  const int64_t code = *number;
  if (code == 0 || code == 9) {
    // The run goes on. wifiActivatorTimeoutAction picks this code up later, unless the password is
    // empty on a type that is not wired.
    defaultTimeoutErrorCode_ = kVanyxBLEWifiReportedTimeoutCode;
    return;
  }
  if (code < 1 || code > 8) return;
  VANYX_LOGE(kVanyxSmartBLEKitLogModule, "BLESecretError : errorNetworkingReport  {}", code);
  cleanReconnectDevice();
  if (advModel_ && wifiWatchIsPlugPlayType(advModel_->bleType) && supportPlugplay_ &&
      VanyxSDKConfig::sharedInstance().autoPlugPlay()) {
    plugPlayFallback();
    return;
  }
  // The device's number becomes the error code as it stands: a report of 3 reaches the app as code
  // 3, with the uuid added below to tell which device it concerns.
  VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(static_cast<int32_t>(code), "receive device report error=" + std::to_string(code));
  error.userInfo["uuid"] = uuid_;
  if (isResetDeviceEnable(device)) resetDeviceAfterConfigFail(code);
  bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, error);
  _stopDiscover();
  cleanTrackInfo();
}

// ---- the plug-and-play timer and fallback ----

void VanyxSmartBLEWifiActivator::wifiActivatorTimeoutAction() {
  // An empty password gets its own code, except for the wired type, which is not held to have one.
  // Otherwise the default applies, which a device report of 0 or 9 may have replaced.
  const int32_t code = (passwd_.empty() && bleType_ != kVanyxBLEWifiWiredType) ? kVanyxBLEWifiEmptyPasswordCode
                                                                                 : defaultTimeoutErrorCode_;
  track(Value{{"type", type_}, {"token", eventToken()}, {"msg", std::to_string(code)}}, "error", "track");
  // The poller has already found the device, so its outcome comes from deviceFound; only the
  // discovery is stopped here.
  if (pollDevice_) {
    _stopDiscover();
    return;
  }
  if (advModel_ && VanyxSDKConfig::sharedInstance().autoPlugPlay() && wifiWatchIsPlugPlayType(advModel_->bleType)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxSmartBLEWifiActivator log] begin plug play");
    plugPlayFallback();
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule,
             "[VanyxSmartBLEWifiActivator log] current activating device is not plug play or prior ble device");
  if (isResetDeviceEnable(session())) resetDeviceAfterConfigFail(code);
  configTrackWithError(BLEError::vanyxsdk_BLEErrorWithErrorCode(code), step_);
  _stopDiscover();
  cleanTrackInfo();
}

// Turns the Wi-Fi run into BLE-only activation. The activation is started first and the discovery
// stopped after it, and the outcome comes through the callbacks of startPlugPlayConfigWithAdv.
void VanyxSmartBLEWifiActivator::plugPlayFallback() {
  const std::string shortToken = vanyxsdk_tokenOfRegisterString(token_).value_or("");
  configWay_ = 2;
  // The callee takes this by reference. The local copy keeps the model alive and unchanged even if
  // the member is reset during the call.
  auto adv = advModel_;
  startPlugPlayConfigWithAdv(adv, homeId_, shortToken);
  _stopDiscover();
}

void VanyxSmartBLEWifiActivator::startPlugPlayConfigWithAdv(const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                            int64_t homeId, const std::string& token) {
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  // Both callbacks check the run number, so an activation that answers after its run has ended
  // tracks nothing.
  auto success = [weak, run](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    Value attributes = self->attributesWithSuccess();
    if (model) attributes["capability"] = model->capability();
    // The log call gets an empty model when the activation succeeded without handing one over.
    self->logEvent(attributes, model ? model : std::make_shared<VanyxSmartDeviceModel>());
    self->track(Value{{"type", self->type_}, {"config_result", "success"}, {"token", self->eventToken()}},
                "update_device", "end");
    self->cleanTrackInfo();
  };
  auto failure = [weak, run](const VanyxError& error) {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    const Value flag = error.userInfo.is_object() ? error.userInfo.value("isBLEConnected", Value()) : Value();
    self->isBleConnected_ = vanyxsdk_toBool(flag);
    self->configTrackWithError(error, self->step_);
    self->cleanTrackInfo();
  };
  auto hook = vanyxSmartBLEWifiActivatorHooks().activatorDualDeviceWithBleChannel;
  if (!hook) {
    // BLE-only activation is not offered in this build: the run ends through the funnel.
    const VanyxError error(std::string(kVanyxErrorDomain), 1501, "BLE-only activation not offered");
    bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, error);
    failure(error);
    return;
  }
  hook(advModel, homeId, token, success, failure);
}

// ---- the end of the session ----

void VanyxSmartBLEWifiActivator::endPairingAtSessionEnd() {
  // Queued rather than waited for when the session ends off the main queue: the end still comes before
  // sign-out's answer, which is queued on main after it, and no thread waits on another here.
  auto end = [this] {
    // Only a run that has not reported its outcome has anyone waiting for it.
    if (!owesOutcome()) return;
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "BLEWifi pairing ended by the session end");
    retryDelayed_.cancelAll();
    pairRetry_ = false;
    // The one outcome, told at once: on the main queue sign-out answers right after this returns. The run's
    // own stop follows (it reports nothing more), and whatever the device, the poller or a timer still
    // delivers belongs to an ended run.
    const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConfigCancel, "VANYX_BLE_CONFIG_CANCEL");
    configTrackWithError(error, step_);
    // Set before the delegate is called, so anything the delegate does in its callback already
    // sees this run as reported.
    reportedRun_ = run_;
    if (auto delegate = bleWifiDelegate_.lock()) {
      delegate->bleWifiActivatorDidReceiveBLEWifiConfigDevice(*this, std::make_shared<VanyxSmartDeviceModel>(),
                                                            errorOfActiveContainUUID(error));
    }
    finalCallBackWithError(error);
    // Raising the number turns away every observer and callback that holds the old one. The new
    // number is marked as reported at once, because no pairing stands behind it yet.
    ++run_;
    reportedRun_ = run_;
    if (auto device = session()) {
      if (auto active = device->activeManager()) active->cancelActive();
    }
    // dev_ is cancelled on its own because it is held separately from the session looked up above,
    // which may be missing.
    if (dev_) {
      if (auto active = dev_->activeManager()) active->cancelActive();
      dev_.reset();
    }
    resetMiddleData();
    removeDeviceNotification();
  };
  if (isMainThread()) {
    end();
  } else {
    mainQueue()->async(end);
  }
}

}  // namespace vanyx
