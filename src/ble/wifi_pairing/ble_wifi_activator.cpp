#include "ble/wifi_pairing/ble_wifi_activator.h"

#include <algorithm>
#include <mutex>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "ble/wifi_pairing/ble_poll_device_service.h"
#include "ble/wifi_pairing/ble_token_service.h"
#include "ble/wifi_pairing/ble_wifi_device_replies.h"
#include "ble/wifi_pairing/ble_wifi_point_helper.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "pairing/register_string.h"
#include "platform/system/sdk_device.h"
#include "sdk/session_end.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

constexpr const char* kWifiActWatchStart = "watchStart";
constexpr const char* kWifiActPlugPlayTimer = "plugPlayTimer";
constexpr const char* kWifiActFinal = "finalCallBack";
constexpr const char* kWifiActQueryTimeout = "connectAndQueryWifiListTimeout";
constexpr const char* kWifiActRetry = "retry";
constexpr double kWifiActDefaultTimeout = 120;
constexpr double kWifiActPlugPlaySeconds = 60;
constexpr double kWifiActRetryWindowMargin = 30;
constexpr double kWifiActRetryBudget = 120;
constexpr double kWifiActRetryWait = 3;
constexpr int64_t kWifiActResetCommand = 5;

std::mutex& wifiActHooksMutex() {
  static std::mutex mutex;
  return mutex;
}
VanyxSmartBLEWifiActivatorHooks& wifiActHooks() {
  static VanyxSmartBLEWifiActivatorHooks hooks;
  return hooks;
}

bool wifiActIsDualModeType(uint32_t type) {
  return type == 4 || type == 6 || type == 7 || type == 9 || type == 11;
}
bool wifiActIsPlugPlayType(uint32_t type) { return type == 7 || type == 11; }

Duration wifiActSeconds(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

VanyxSmartBLEWifiActivatorHooks vanyxSmartBLEWifiActivatorHooks() {
  std::lock_guard lock(wifiActHooksMutex());
  return wifiActHooks();
}

void vanyxInstallSmartBLEWifiActivatorHooks(const VanyxSmartBLEWifiActivatorHooks& hooks) {
  std::lock_guard lock(wifiActHooksMutex());
  auto& installed = wifiActHooks();
  if (hooks.activatorDualDeviceWithBleChannel)
    installed.activatorDualDeviceWithBleChannel = hooks.activatorDualDeviceWithBleChannel;
  if (hooks.checkMaster) installed.checkMaster = hooks.checkMaster;
  if (hooks.startActTalvexWithMaster) installed.startActTalvexWithMaster = hooks.startActTalvexWithMaster;
}

void vanyxResetSmartBLEWifiActivatorHooks() {
  std::lock_guard lock(wifiActHooksMutex());
  wifiActHooks() = {};
}

VanyxSmartBLEWifiActivator& VanyxSmartBLEWifiActivator::sharedInstance() { return *shared(); }

std::shared_ptr<VanyxSmartBLEWifiActivator> VanyxSmartBLEWifiActivator::shared() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartBLEWifiActivator>> instance([] {
    std::shared_ptr<VanyxSmartBLEWifiActivator> made(new VanyxSmartBLEWifiActivator());
    // Never destroyed: its action stays for the process.
    VanyxSmartBLEWifiActivator* raw = made.get();
    vanyxsdk_addSessionEndAction([raw] { raw->endPairingAtSessionEnd(); });
    return made;
  }());
  return instance.get();
}

VanyxSmartBLEWifiActivator::VanyxSmartBLEWifiActivator()
    : retryErrorList_{4, 135, 400, 101, 5, 136, 122, 109, 7, 103, 129, 8, 142, 132, 115},
      pointHelper_(std::make_shared<VanyxSmartBLEWifiPointHelper>()) {}

VanyxSmartBLEWifiActivator::~VanyxSmartBLEWifiActivator() = default;

void VanyxSmartBLEWifiActivator::onMain(const std::function<void()>& task) {
  if (isMainThread()) {
    task();
  } else {
    mainQueue()->sync(task);
  }
}

// ---- settings ----

std::shared_ptr<VanyxSmartBLEWifiActivatorDelegate> VanyxSmartBLEWifiActivator::bleWifiDelegate() const {
  return bleWifiDelegate_.lock();
}
void VanyxSmartBLEWifiActivator::setBleWifiDelegate(std::weak_ptr<VanyxSmartBLEWifiActivatorDelegate> delegate) {
  onMain([&] { bleWifiDelegate_ = std::move(delegate); });
}
bool VanyxSmartBLEWifiActivator::isNeedBleReset() const { return isNeedBleReset_; }
void VanyxSmartBLEWifiActivator::setIsNeedBleReset(bool v) {
  onMain([&] { isNeedBleReset_ = v; });
}
bool VanyxSmartBLEWifiActivator::supportPlugplay() const { return supportPlugplay_; }
void VanyxSmartBLEWifiActivator::setSupportPlugplay(bool v) {
  onMain([&] { supportPlugplay_ = v; });
}
std::vector<int64_t> VanyxSmartBLEWifiActivator::retryErrorList() const { return retryErrorList_; }
void VanyxSmartBLEWifiActivator::setRetryErrorList(std::vector<int64_t> codes) {
  onMain([&] { retryErrorList_ = std::move(codes); });
}

std::shared_ptr<VanyxBLEPollDeviceService> VanyxSmartBLEWifiActivator::activatorService() {
  if (!activatorService_) activatorService_ = std::make_shared<VanyxBLEPollDeviceService>();
  return activatorService_;
}

bool VanyxSmartBLEWifiActivator::isSupportConfigRepeat() const {
  auto delegate = bleWifiDelegate_.lock();
  return delegate && delegate->implementsConfigMiddleState();
}

VanyxBLEDevicePtr VanyxSmartBLEWifiActivator::session() const {
  if (uuid_.empty()) return nullptr;
  return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid_);
}

bool VanyxSmartBLEWifiActivator::sessionConnectedAndReady(const VanyxBLEDevicePtr& device) const {
  if (!device) return false;
  const auto fields = device->fields();
  return fields.peripheral && fields.peripheral->isConnected() && fields.state == VanyxBLEDeviceStateConnected;
}

// ---- the standard road ----

void VanyxSmartBLEWifiActivator::startConfigBLEWifiDeviceWithUUID(const std::string& uuid, int64_t homeId,
                                                                  const std::string& productId,
                                                                  const std::string& ssid,
                                                                  const std::string& password, double timeout,
                                                                  StartSuccess success, StartFailure failure) {
  startConfigBLEWifiDeviceWithUUID(uuid, homeId, productId, ssid, password, true, timeout, std::move(success),
                                   std::move(failure));
}

void VanyxSmartBLEWifiActivator::startConfigBLEWifiDeviceWithUUID(const std::string& uuid, int64_t homeId,
                                                                  const std::string& productId,
                                                                  const std::string& ssid,
                                                                  const std::string& password, bool bleActive,
                                                                  double timeout, StartSuccess success,
                                                                  StartFailure failure) {
  auto configuration = std::make_shared<VanyxSmartBLEPairConfiguration>();
  configuration->setUuid(uuid);
  configuration->setHomeId(homeId);
  configuration->setPid(productId);
  configuration->setSsid(ssid);
  configuration->setPwd(password);
  configuration->setBleActive(bleActive);
  configuration->setTimeout(timeout > 0 ? static_cast<uint64_t>(timeout) : 0);
  startConfigBLEWifiDeviceWithConfiguration(configuration, std::move(success), std::move(failure));
}

void VanyxSmartBLEWifiActivator::startConfigBLEWifiDeviceWithConfiguration(
    std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration, StartSuccess success,
    StartFailure failure) {
  onMain([&] { startConfigOnMain(std::move(configuration), std::move(success), std::move(failure)); });
}

void VanyxSmartBLEWifiActivator::startConfigOnMain(std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration,
                                                   StartSuccess success, StartFailure failure) {
  auto refuse = [failure](const char* line) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[configBLEWifi] {}", line);
    if (failure) mainQueue()->async(failure);
  };
  if (!configuration) return refuse("BLE Wi-Fi Error: configuration is nil");
  endReplacedRun();
  // A new run: whatever the previous one left pending or in flight is dropped, the poller first.
  ++run_;
  // A refused start owes its caller nothing beyond the failure block.
  auto refuseRun = [this, &refuse](const char* line) {
    reportedRun_ = run_;
    refuse(line);
  };
  activatorService()->stopConfigWiFi();
  delayed_.cancelAll();
  retryDelayed_.cancelAll();
  pairRetry_ = false;
  if (configuration->timeout() == 0) configuration->setTimeout(static_cast<uint64_t>(kWifiActDefaultTimeout));
  configuration_ = configuration;
  VanyxSDKConfig::sharedInstance().clearDualList();
  miniProgramPair_ = false;
  supportPlugplay_ = configuration->bleActive() && VanyxSDKConfig::sharedInstance().supportPlugplay();
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blewifi] -- [setupNetwork] -- UUID:{} ,ssid:{},timeout:{}",
             configuration->uuid(), configuration->ssid(), configuration->timeout());
  resetMiddleData();
  cleanTrackInfo();
  const int64_t homeId = configuration->homeId().value_or(0);
  if (homeId == 0) return refuseRun("BLE Wi-Fi Error: homeId is nil");

  homeId_ = homeId;
  identifier_ = vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
  freeDate_ = Clock::wallNow();
  passwd_ = configuration->pwd();
  uuid_ = configuration->uuid();
  errorUUID_ = uuid_;
  pid_ = configuration->pid();
  retrySSID_ = configuration->ssid();
  retryPWD_ = configuration->pwd();
  retrySucc_ = success;
  retryFail_ = failure;
  startSuccessCalled_ = false;
  successUUIDs_.clear();
  defaultTimeoutErrorCode_ = kVanyxBLEWifiDefaultTimeoutCode;

  auto device = session();
  if (!device) return refuseRun("BLE Wi-Fi Error: device has been cleared");
  const auto fields = device->fields();
  bleType_ = fields.advModel ? fields.advModel->bleType : 0;
  if (!wifiActIsDualModeType(bleType_)) return refuseRun("BLE Wi-Fi Error: device ble type wrong");

  type_ = fields.advModel ? logEventTypeMappingWithAdv(*fields.advModel) : logEventTypeMapping(bleType_);
  bleProtocolV_ = fields.bleProtocolV;
  bleRSSI_ = fields.peripheral ? fields.peripheral->RSSI() : 0;
  queryWifiCompletion_ = nullptr;
  step_ = "start_get_token";
  trackStep("start_get_token", "begin");

  if (wifiActIsPlugPlayType(bleType_) && supportPlugplay_ && VanyxSDKConfig::sharedInstance().autoPlugPlay()) {
    std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
    const uint64_t run = run_;
    delayed_.perform(kWifiActPlugPlayTimer, wifiActSeconds(kWifiActPlugPlaySeconds), [weak, run] {
      auto self = weak.lock();
      if (self && self->run_ == run) self->wifiActivatorTimeoutAction();
    });
  }

  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  auto tokenFailed = [weak, run] {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    self->step_ = "get_token_failure";
    self->cleanTrackInfo();
    self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiTokenFailedCode));
  };
  auto tokenOk = [weak, run, device, success, failure](const std::string& token) {
    auto self = weak.lock();
    if (self) self->tokenArrived(run, token, device, success, failure);
  };
  auto delegate = bleWifiDelegate_.lock();
  if (delegate && delegate->implementsGetToken()) {
    // The app's blocks may come from any thread and more than once: the first answer counts, on main.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    delegate->getBleWifiActivatorToken(
        [answered, tokenOk](const std::string& token) {
          if (answered->exchange(true)) return;
          vanyxsdk_dispatch_async_on_main_thread([tokenOk, token] { tokenOk(token); });
        },
        [answered, tokenFailed] {
          if (answered->exchange(true)) return;
          vanyxsdk_dispatch_async_on_main_thread(tokenFailed);
        });
    return;
  }
  if (!tokenService_) tokenService_ = std::make_shared<VanyxSmartBLETokenService>();
  tokenService_->getTokenWithProductKey("", homeId, tokenOk, [tokenFailed](const VanyxError&) { tokenFailed(); });
}

void VanyxSmartBLEWifiActivator::tokenArrived(uint64_t run, const std::string& token, const VanyxBLEDevicePtr& device,
                                              StartSuccess success, StartFailure failure) {
  if (run != run_ || !configuration_) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEWifiActivator => token:{}", vanyxsdk_pairingTokenForLog(token));
  configuration_->setToken(token);
  token_ = token;
  Value attributes{{"type", type_}, {"token", eventToken()}, {"uuid", uuid_}, {"pid", pid_}};
  const Value extend = configuration_->extendParams();
  if (extend.is_object()) attributes.update(extend);
  if (VanyxSDKUtil::isDomesticApp(VanyxSmartSDK::sharedInstance().appKey())) {
    router_ssid_ = configuration_->ssid();
    attributes["router_ssid"] = router_ssid_.empty() ? std::string("-") : router_ssid_;
  }
  pointHelper_->pairStartWithAttributes(attributes);
  startConfigBLEWifiDeviceWithDev(device, std::move(success), std::move(failure));
}

// ---- the activation step ----

void VanyxSmartBLEWifiActivator::startConfigBLEWifiDeviceWithDev(const VanyxBLEDevicePtr& device, StartSuccess success,
                                                                 StartFailure failure) {
  auto configuration = configuration_;
  if (!configuration || configuration->token().empty()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[configBLEWifi] BLE Wi-Fi Error: token is nil");
    if (failure) mainQueue()->async(failure);
    return;
  }
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  manager.setCurrent_active_devcie_uuid(configuration->uuid());
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "productKey:{} => token:{}", configuration->pid(),
             vanyxsdk_pairingTokenForLog(configuration->token()));
  step_ = "get_token";
  token_ = configuration->token();
  configTimeout_ = static_cast<double>(configuration->timeout());
  trackStep("get_token", "track");

  auto activeManager = device ? device->activeManager() : nullptr;
  if (!activeManager) {
    bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, BLEError::vanyxsdk_BLEErrorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  std::weak_ptr<VanyxSmartBLEActiveDelegate> handler = VanyxSmartBLEManager::shared();
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  const uint32_t bleType = device->fields().advModel ? device->fields().advModel->bleType : bleType_;
  auto isConnectedOf = [](const VanyxError& error) {
    const Value flag = error.userInfo.is_object() ? error.userInfo.value("isBLEConnected", Value()) : Value();
    return flag.is_number() || flag.is_boolean() ? vanyxsdk_toBool(flag) : false;
  };

  if (bleType != kVanyxBLEWifiClassicType) {
    auto adv = std::make_shared<VanyxBLEAdvModel>();
    adv->uuid = configuration->uuid();
    adv->productId = configuration->pid();
    adv->isActive = false;
    adv->bleType = bleType;
    adv->bleProtocolV = 2;
    if (wifiActIsPlugPlayType(bleType)) {
      configWay_ = 1;
      advModel_ = adv;
    }
    activeManager->setDelegate(weak_from_this());
    activeManager->startActiveWithDeviceSsid(
        device, configuration->ssid(), configuration->pwd(), configuration->token(), handler,
        [weak, run](const Value& result) {
          auto self = weak.lock();
          if (self && self->run_ == run) self->secureActivationAnswered(run, result);
        },
        [weak, run, isConnectedOf](const VanyxError& error) {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          VANYX_LOGE(kVanyxSmartBLEKitLogModule, "activeBLEWifiSecurity failure {} {}", error.code, error.message);
          self->isBleConnected_ = isConnectedOf(error);
          self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, error);
          self->_stopDiscover();
          self->cleanTrackInfo();
        });
    delayed_.perform(kWifiActWatchStart, std::chrono::seconds(1), [weak, run, success] {
      auto self = weak.lock();
      if (!self || self->run_ != run || !self->configuration_) return;
      self->token_ = self->configuration_->token();
      self->startDiscoverWithTimeout(self->configTimeout_ - 5);
      // The app hears of the start once per run, also when a retry activates again.
      if (!self->startSuccessCalled_) {
        self->startSuccessCalled_ = true;
        if (success) mainQueue()->async(success);
      }
      self->trackStep("token", "track");
    });
    addDeviceNotification();
    return;
  }

  activeManager->startActiveWithDeviceSsid(
      device, configuration->ssid(), configuration->pwd(), token_, handler,
      [weak, run, success](const Value&) {
        auto self = weak.lock();
        if (!self || self->run_ != run) return;
        self->startDiscoverWithTimeout(self->configTimeout_);
        if (!self->startSuccessCalled_) {
          self->startSuccessCalled_ = true;
          if (success) mainQueue()->async(success);
        }
        self->trackStep("token", "track");
      },
      [weak, run, isConnectedOf](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || self->run_ != run) return;
        self->isBleConnected_ = isConnectedOf(error);
        self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, error);
        self->cleanTrackInfo();
      });
}

void VanyxSmartBLEWifiActivator::secureActivationAnswered(uint64_t run, const Value& result) {
  if (run != run_) return;
  if (auto error = activeSuccessError(result)) {
    configTrackWithError(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiAlreadyBoundCode), step_);
    auto model = modelOfBoundAnswer(result);
    bleWifiActivatorDidReceiveBLEWifiConfigDevice(model, *error);
    _stopDiscover();
    cleanTrackInfo();
    return;
  }
  if (configuration_) VanyxSDKConfig::sharedInstance().addToDualList(configuration_->uuid());
}

std::optional<VanyxError> VanyxSmartBLEWifiActivator::activeSuccessError(const Value& result) const {
  if (!result.is_object()) return std::nullopt;
  const std::string code = vanyxsdk_toString(result.value("errorCode", Value()));
  if (code == "DEVICE_ALREADY_BIND") return BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiAlreadyBoundCode, code);
  if (code == "GUEST_NOT_SUPPORT_STRONG_BIND") return BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiGuestStrongBindCode, code);
  return std::nullopt;
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxSmartBLEWifiActivator::modelOfBoundAnswer(const Value& result) const {
  auto model = std::make_shared<VanyxSmartDeviceModel>();
  model->setName(vanyxsdk_toString(result.value("name", Value())));
  model->setDevId(vanyxsdk_toString(result.value("devId", Value())));
  model->setIconUrl(vanyxsdk_toString(result.value("iconUrl", Value())));
  model->setUuid(vanyxsdk_toString(result.value("uuid", Value())));
  model->setOriginJson(result);
  return model;
}

VanyxError VanyxSmartBLEWifiActivator::errorOfActiveContainUUID(const VanyxError& error) const {
  VanyxError out = error;
  if (!out.userInfo.is_object()) out.userInfo = Value::object();
  out.userInfo["uuid"] = errorUUID_;
  return out;
}

// ---- the result funnel ----

void VanyxSmartBLEWifiActivator::bleWifiActivatorDidReceiveBLEWifiConfigDevice(
    const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::optional<VanyxError>& error) {
  if (pairRetryWithError(error)) return;
  // One outcome per run: a report that comes while an earlier outcome waits out its reset (or any later one)
  // is not a second result.
  if (reportedRun_ == run_) return;
  reportedRun_ = run_;
  pairRetry_ = false;
  if (error) {
    if (auto checkMaster = vanyxSmartBLEWifiActivatorHooks().checkMaster) checkMaster();
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[DUAL RETRY] === ERROR UPLOAD ===> {} {}", error->code, error->message);
    configTrackWithError(*error, step_);
  }
  deliverOutcome(device, error);
}

void VanyxSmartBLEWifiActivator::deliverOutcome(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                const std::optional<VanyxError>& error) {
  auto delegate = bleWifiDelegate_.lock();
  if (!delegate) return;
  std::optional<VanyxError> reported;
  if (error) reported = errorOfActiveContainUUID(*error);
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  mainQueue()->async([weak, delegate, device, reported] {
    if (auto self = weak.lock()) delegate->bleWifiActivatorDidReceiveBLEWifiConfigDevice(*self, device, reported);
  });
}

void VanyxSmartBLEWifiActivator::endReplacedRun() {
  if (!owesOutcome()) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "BLEWifi pairing replaced by a new start");
  // The replaced run's one outcome: a paused run its middle error, as a stop gives it, any other the cancel
  // error the session end gives. It is queued on main before anything of the new run, and a retry never
  // takes it over.
  retryDelayed_.cancelAll();
  pairRetry_ = false;
  const auto middle = pausedMiddleError(session());
  const VanyxError error =
      middle ? *middle : BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConfigCancel, "VANYX_BLE_CONFIG_CANCEL");
  reportedRun_ = run_;
  configTrackWithError(error, step_);
  deliverOutcome(std::make_shared<VanyxSmartDeviceModel>(), error);
}

std::optional<VanyxError> VanyxSmartBLEWifiActivator::pausedMiddleError(const VanyxBLEDevicePtr& device) const {
  const bool listCapable = device && device->fields().isSupportQueryWifiList;
  if (listCapable && isSupportConfigRepeat() && isPauseConfig_ && middleError_) return middleError_;
  return std::nullopt;
}

// ---- the retry ----

bool VanyxSmartBLEWifiActivator::pairRetryWithError(const std::optional<VanyxError>& error) {
  if (!error) return false;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[DUAL RETRY] === ERROR REPORT ===> {} {}", error->code, error->message);
  if (!freeDate_ || pairRetry_) return false;
  const double elapsed = std::chrono::duration<double>(Clock::wallNow() - *freeDate_).count();
  if (elapsed >= configTimeout_ - kWifiActRetryWindowMargin) return false;
  if (std::find(retryErrorList_.begin(), retryErrorList_.end(), error->code) == retryErrorList_.end()) return false;
  pairRetry_ = true;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[DUAL RETRY] === START DUAL RETRY UUID : {} === ", uuid_);
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  const VanyxError cause = *error;
  retryDelayed_.perform(kWifiActRetry, wifiActSeconds(kWifiActRetryWait), mainQueue(), [weak, run, elapsed, cause] {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    auto device = self->session();
    auto config = device ? device->configManager() : nullptr;
    if (!config) {
      self->retryListen(run, elapsed, cause);
      return;
    }
    config->disconnectWithDeviceInfo(
        device,
        [weak, run, elapsed, cause, device] {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          VanyxBLEStatusService::sharedInstance().removeDevcieInfo(device);
          self->retryListen(run, elapsed, cause);
        },
        [weak, run](const VanyxError& failure) {
          auto self = weak.lock();
          if (self && self->run_ == run) self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, failure);
        });
  });
  return true;
}

void VanyxSmartBLEWifiActivator::retryListen(uint64_t run, double elapsed, VanyxError error) {
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  VanyxSmartBLEManager::sharedInstance().startListeningWithUUID(
      uuid_,
      [weak, run, elapsed](const VanyxBLEDevicePtr&) {
        auto self = weak.lock();
        if (!self || self->run_ != run || !self->configuration_) return;
        const double left = kWifiActRetryBudget - elapsed - kWifiActRetryWait;
        self->configuration_->setTimeout(left > 0 ? static_cast<uint64_t>(left) : 0);
        auto device = self->session();
        self->startConfigBLEWifiDeviceWithDev(device, self->retrySucc_, self->retryFail_);
      },
      [weak, run, error] {
        auto self = weak.lock();
        if (!self || self->run_ != run) return;
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[DUAL RETRY] === DUAL RETRY TIMEOUT === ");
        self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(nullptr, error);
      });
}

// ---- reset and the final failure ----

bool VanyxSmartBLEWifiActivator::isResetDeviceEnable(const VanyxBLEDevicePtr& device) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "BLEWifi Device resetEnable={}", isNeedBleReset_ ? "YES" : "NO");
  if (!sessionConnectedAndReady(device)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Device is disconnected, unable to reset");
    return false;
  }
  const auto fields = device->fields();
  if (std::find(successUUIDs_.begin(), successUUIDs_.end(), fields.uuid) != successUUIDs_.end()) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Device is actived by EZ, unable to reset");
    return false;
  }
  isBleConnected_ = true;
  return isNeedBleReset_ && fields.businessType == 0;
}

void VanyxSmartBLEWifiActivator::resetDeviceAfterConfigFail(int64_t code) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType("vanyx_a3qYyX2fOwzmLHg6ieJmfySRvQAT3zmf",
                                           Value{{"uuid", uuid_}, {"token", eventToken()}, {"errorCode", code}});
  auto device = session();
  auto config = device ? device->configManager() : nullptr;
  if (!config) return;
  config->publishCommandWithDeviceInfo(device, kWifiActResetCommand, Bytes{}, [](const Bytes&) {},
                                       [](const VanyxError&) {});
}

void VanyxSmartBLEWifiActivator::resetThenFinal(const VanyxError& error, int64_t resetCode) {
  if (isResetDeviceEnable(session())) {
    resetDeviceAfterConfigFail(resetCode);
    std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
    const uint64_t run = run_;
    delayed_.perform(kWifiActFinal, std::chrono::seconds(1), [weak, run, error] {
      auto self = weak.lock();
      if (self && self->run_ == run) self->finalCallBackWithError(error);
    });
    return;
  }
  finalCallBackWithError(error);
}

void VanyxSmartBLEWifiActivator::finalCallBackWithError(const VanyxError& error) {
  bleWifiActivatorDidReceiveBLEWifiConfigDevice(std::make_shared<VanyxSmartDeviceModel>(), error);
  if (auto device = session()) {
    if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
  }
  _stopDiscover();
  cleanTrackInfo();
}

// ---- stops ----

void VanyxSmartBLEWifiActivator::stopDiscover() {
  onMain([this] {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "BLEWifi Device stop discover");
    auto device = session();
    if (const auto middle = pausedMiddleError(device)) {
      isPauseConfig_ = false;
      bleWifiActivatorDidReceiveBLEWifiConfigDevice(std::make_shared<VanyxSmartDeviceModel>(), *middle);
      isBleConnected_ = sessionConnectedAndReady(device);
    }
    ++run_;
    retryDelayed_.cancelAll();
    pairRetry_ = false;
    if (device) {
      if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
      if (auto active = device->activeManager()) active->cancelActive();
    }
    if (dev_) {
      if (auto active = dev_->activeManager()) active->cancelActive();
      dev_.reset();
    }
    pointHelper_->pairCancelWithAttributes(attributesWithSuccess());
    _stopDiscover();
    bleWifiDelegate_.reset();
    cleanTrackInfo();
    resetMiddleData();
    pointHelper_->finishPoint();
    removeDeviceNotification();
  });
}

void VanyxSmartBLEWifiActivator::_stopDiscover() {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "BLEWifi Device stop discover internal _stopDiscover");
  activatorService()->stopConfigWiFi();
  cleanReconnectDevice();
  pollDevice_.reset();
  advModel_.reset();
  passwd_.clear();
  defaultTimeoutErrorCode_ = kVanyxBLEWifiDefaultTimeoutCode;
  watchObservers_.clear();
  deviceObservers_.clear();
  wifiListObserver_.reset();
  delayed_.cancelAll();
}

void VanyxSmartBLEWifiActivator::cleanReconnectDevice() {
  auto device = session();
  if (!device) return;
  const auto fields = device->fields();
  const uint32_t type = fields.advModel ? fields.advModel->bleType : 0;
  if (type != 6 && type != 7 && type != 9 && type != 11) return;
  if (auto active = device->activeManager()) active->cleanReconnectDevice(fields.uuid);
}

void VanyxSmartBLEWifiActivator::cleanTrackInfo() {
  freeDate_.reset();
  pid_.clear();
  step_.clear();
  token_.clear();
  isResume_ = false;
  isBleConnected_ = false;
  isPSK_ = false;
  bleProtocolV_ = 0;
  bleRSSI_ = 0;
}

void VanyxSmartBLEWifiActivator::pauseConfig() {
  isPauseConfig_ = true;
  activatorService()->stopConfigWiFi();
}

void VanyxSmartBLEWifiActivator::resetMiddleData() {
  middleError_.reset();
  isPauseConfig_ = false;
}

// ---- the two-step road ----

void VanyxSmartBLEWifiActivator::connectAndQueryWifiListWithUUID(const std::string& uuid, VanyxSuccessHandler success,
                                                                 VanyxFailureError failure) {
  connectAndQueryWifiListWithUUID(uuid, -1, std::move(success), std::move(failure));
}

void VanyxSmartBLEWifiActivator::connectAndQueryWifiListWithUUID(const std::string& uuid, double timeout,
                                                                 VanyxSuccessHandler /*success*/,
                                                                 VanyxFailureError failure) {
  onMain([&] {
    const MonoTime now = Clock::monotonicNow();
    if (lastCallTime_ && now - *lastCallTime_ < std::chrono::seconds(1)) return;
    lastCallTime_ = now;
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
    auto refuse = [&failure](const char* line, int number) {
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[configBLEWifi] {}", line);
      if (failure) {
        mainQueue()->async([failure, number] {
          failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiMiniProgramSessionCode, std::to_string(number)));
        });
      }
    };
    if (!device) return refuse("BLE Wi-Fi Error: device has been cleared", 110);
    const auto fields = device->fields();
    const uint32_t type = fields.advModel ? fields.advModel->bleType : 0;
    if (!wifiActIsDualModeType(type)) return refuse("BLE Wi-Fi Error: device ble type wrong", 146);
    endReplacedRun();
    ++run_;
    const uint64_t run = run_;
    if (timeout <= 0) {
      miniPairId_ = VanyxSDKDevice::vanyxsdk_generateUUID();
      miniProgramEvent("vanyx_aq5tufwf13nvvoed34c0drvcuu2rhr2d",
                       Value{{"beginTime", Clock::wallSecondsSince1970() * 1000.0}});
    }
    uuid_ = uuid;
    queryWifiHasTimeout_ = false;
    auto active = device->activeManager();
    if (!active) return refuse("BLE Wi-Fi Error: device has been cleared", 110);
    active->setDelegate(weak_from_this());
    active->setMiniPairId(miniPairId_);
    std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
    if (timeout > 0) {
      delayed_.perform(kWifiActQueryTimeout, wifiActSeconds(timeout), [weak, run] {
        auto self = weak.lock();
        if (self && self->run_ == run) self->connectAndQueryWifiListTimeout();
      });
    }
    std::weak_ptr<VanyxSmartBLEActiveDelegate> handler = VanyxSmartBLEManager::shared();
    active->queryStateWithDevice(
        device, handler,
        [weak, run, failure](const Value& result) {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          auto error = self->activeSuccessError(result);
          if (!error) return;
          auto model = self->modelOfBoundAnswer(result);
          self->_stopDiscover();
          self->bleWifiActivatorDidReceiveBLEWifiConfigDevice(model, std::nullopt);
          if (failure) {
            const std::string message = vanyxsdk_toString(result.value("errorMsg", Value()));
            mainQueue()->async([failure, message] {
              failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiMiniProgramBoundCode, message));
            });
          }
        },
        [weak, run, failure](const VanyxError& error) {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          self->delayed_.cancel(kWifiActQueryTimeout);
          if (!self->queryWifiHasTimeout_) self->connectAndQueryWifiListTimeout();
          if (failure) mainQueue()->async([failure, error] { failure(error); });
        });
  });
}

void VanyxSmartBLEWifiActivator::connectAndQueryWifiListTimeout() {
  queryWifiHasTimeout_ = true;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "connectAndQueryWifiListTimeout");
  deliverWifiList({}, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiListTimeoutCode, "query wifi list time out"));
}

void VanyxSmartBLEWifiActivator::activeManagerDidScanWifiListSuccess(VanyxBLEActiveProtocol&,
                                                                     const VanyxBLEDevicePtr&, const Value& list,
                                                                     const std::optional<VanyxError>& error) {
  auto models = wifiModelsOfList(list);
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, models, error] {
    if (auto self = weak.lock()) self->deliverWifiList(models, error);
  });
}

void VanyxSmartBLEWifiActivator::deliverWifiList(const std::vector<VanyxBLEWifiModel>& list,
                                                 const std::optional<VanyxError>& error) {
  delayed_.cancel(kWifiActQueryTimeout);
  if (auto delegate = bleWifiDelegate_.lock()) delegate->bleWifiActivatorDidScanWifiList(*this, list, uuid_, error);
}

void VanyxSmartBLEWifiActivator::activeManagerStage(VanyxBLEActiveProtocol&, int64_t stage, const VanyxError& error) {
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, stage, error] {
    auto self = weak.lock();
    if (!self || !self->miniProgramPair_) return;
    auto delegate = self->bleWifiDelegate_.lock();
    Value attributes{{"uuid", self->uuid_}, {"pid", self->pid_}, {"errorCode", error.code},
                     {"errorMsg", error.message}, {"currentTime", Clock::wallSecondsSince1970() * 1000.0}};
    if (stage > 1) {
      attributes["token"] = self->eventToken();
      self->miniProgramEvent("vanyx_kkx0okfir6m4ll05oywpl1g2tjzpwkgw", attributes);
      if (delegate) delegate->bleWifiActivatorDidReceiveBLEWifiConfigDevice(*self, nullptr, error);
    } else {
      self->miniProgramEvent("vanyx_hozczvy9p7qvyejiflz79oxkp9n6thf4", attributes);
      if (delegate) delegate->bleWifiActivatorNotConfigStateWithError(*self, error);
    }
    self->activatorService()->stopConfigWiFi();
  });
}

void VanyxSmartBLEWifiActivator::pairDeviceWithUUID(const std::string& uuid, const std::string& token,
                                                    const std::string& ssid, const std::string& pwd, int64_t timeout) {
  onMain([&] {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Start miniProgram pair");
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
    auto active = device ? device->activeManager() : nullptr;
    if (!active) return;
    endReplacedRun();
    ++run_;
    miniProgramPair_ = true;
    uuid_ = uuid;
    errorUUID_ = uuid;
    pid_ = device->fields().pid;
    identifier_ = vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
    freeDate_ = Clock::wallNow();
    token_ = token;
    miniProgramEvent("vanyx_9m40869k3nqgxqplnhcijwabcizn6leq",
                     Value{{"token", eventToken()}, {"uuid", uuid_}, {"pid", pid_},
                           {"beginTime", Clock::wallSecondsSince1970() * 1000.0}});
    active->pairWithTokenWithDevice(device, token, ssid, pwd);
    startDiscoverWithTimeout(static_cast<double>(timeout - 1));
  });
}

void VanyxSmartBLEWifiActivator::pairDeviceWithConfiguration(
    std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration) {
  onMain([&] {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Start New Dual Device Continue pair");
    if (!configuration) return;
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(configuration->uuid());
    auto active = device ? device->activeManager() : nullptr;
    if (!active) return;
    endReplacedRun();
    ++run_;
    configuration_ = configuration;
    miniProgramPair_ = false;
    type_ = "wifi_config_ble_wifi_8";
    uuid_ = configuration->uuid();
    errorUUID_ = uuid_;
    pid_ = configuration->pid();
    token_ = configuration->token();
    identifier_ = vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
    freeDate_ = Clock::wallNow();
    pointHelper_->pairStartWithAttributes(Value{{"type", type_}, {"token", eventToken()}, {"uuid", uuid_}, {"pid", pid_}});
    active->pairWithTokenWithDevice(device, configuration->token(), configuration->ssid(), configuration->pwd());
    configTimeout_ = static_cast<double>(configuration->timeout());
    addDeviceNotification();
    startDiscoverWithTimeout(configTimeout_ - 1);
  });
}

std::vector<VanyxBLEWifiModel> VanyxSmartBLEWifiActivator::wifiModelsOfList(const Value& list) {
  return vanyxBLEWifiModelsOfList(list);
}

void VanyxSmartBLEWifiActivator::resetForTesting() {
  onMain([this] {
    ++run_;
    activatorService()->stopConfigWiFi();
    delayed_.cancelAll();
    retryDelayed_.cancelAll();
    watchObservers_.clear();
    deviceObservers_.clear();
    wifiListObserver_.reset();
    bleWifiDelegate_.reset();
    configuration_.reset();
    uuid_.clear();
    pid_.clear();
    token_.clear();
    passwd_.clear();
    homeId_ = 0;
    bleType_ = 0;
    advModel_.reset();
    configWay_ = 0;
    dev_.reset();
    configTimeout_ = 0;
    freeDate_.reset();
    defaultTimeoutErrorCode_ = kVanyxBLEWifiDefaultTimeoutCode;
    pollDevice_.reset();
    middleError_.reset();
    isPauseConfig_ = isResume_ = isBleConnected_ = isPSK_ = false;
    supportPlugplay_ = true;
    isNeedBleReset_ = true;
    miniProgramPair_ = false;
    miniPairId_.clear();
    lastCallTime_.reset();
    queryWifiHasTimeout_ = false;
    pairRetry_ = false;
    retryErrorList_ = {4, 135, 400, 101, 5, 136, 122, 109, 7, 103, 129, 8, 142, 132, 115};
    retrySucc_ = nullptr;
    retryFail_ = nullptr;
    successUUIDs_.clear();
    errorUUID_.clear();
    type_.clear();
    step_.clear();
    identifier_.clear();
    pointHelper_ = std::make_shared<VanyxSmartBLEWifiPointHelper>();
    queryWifiCompletion_ = nullptr;
    loadLogCompletion_ = nullptr;
  });
}

}  // namespace vanyx
