// The automatic retry of a pairing attempt: which failures qualify, and the retry itself (disconnect, drop
// the stale session, listen up to 10 s for the device to advertise unbound again, start over).
#include <algorithm>

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/pairing/base_new_active.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr double kRetryPauseSeconds = 3;
constexpr int64_t kRetryBudgetSeconds = 60;
constexpr int64_t kRetryMinimumLeftSeconds = 20;
constexpr int64_t kRetryAnyTimeCode = 400;
constexpr uint32_t kRetryScanType = 1;
const std::string kRetryListenKey = "active.retry.listen";

}  // namespace

bool VanyxBLEBaseNewActive::canPairRetry(const std::optional<VanyxError>& error) const {
  if (!error) return false;
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BLE RETRY] === ERROR REPORT ===> {}", error->message);
  const int64_t left =
      kRetryBudgetSeconds - static_cast<int64_t>(Clock::wallSecondsSince1970() - freeDate());
  if (left <= kRetryMinimumLeftSeconds && error->code != kRetryAnyTimeCode) return false;
  auto device = deviceInfo();
  const auto advModel = device ? device->fields().advModel : nullptr;
  if (!advModel) return false;
  const auto& types = supportRetryBLETypeList_;
  const auto& codes = retryErrorList_;
  return std::find(types.begin(), types.end(), static_cast<int64_t>(advModel->bleType)) != types.end() &&
         std::find(codes.begin(), codes.end(), error->code) != codes.end();
}

void VanyxBLEBaseNewActive::pairRetry(const VanyxError& error) {
  hasRetry_.store(true);
  auto device = deviceInfo();
  const std::string uuid = device ? device->uuid() : std::string();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BLE RETRY] === START BLE RETRY UUID : {} === ", uuid);
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  delayed_.perform("active.retry.pause", secondsToDuration(kRetryPauseSeconds), [weakSelf, error, uuid] {
    auto self = weakSelf.lock();
    if (!self || !self->running_.load()) return;
    auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
    if (!registered) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BLE RETRY] === BLE LISTENING FAILED === ");
      self->startRetryListening(error, uuid);
      return;
    }
    auto config = registered->configManager();
    if (!config) {
      VanyxBLEStatusService::sharedInstance().removeDevcieInfo(registered);
      self->startRetryListening(error, uuid);
      return;
    }
    config->disconnectWithDeviceInfo(
        registered,
        [weakSelf, error, uuid, registered] {
          auto self = weakSelf.lock();
          if (!self) return;
          VanyxBLEStatusService::sharedInstance().removeDevcieInfo(registered);
          self->startRetryListening(error, uuid);
        },
        [weakSelf](const VanyxError& disconnectError) {
          auto self = weakSelf.lock();
          if (!self) return;
          self->failureError(disconnectError);
          self->logEventStepWithError(disconnectError);
        });
  });
}

void VanyxBLEBaseNewActive::startRetryListening(const VanyxError& error, const std::string& uuid) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  // The session object being paired lives on through the listening, also when the registry dropped it.
  auto device = deviceInfo();
  startListeningWithUUID(
      uuid,
      [weakSelf, device](const VanyxBLEDevicePtr&) {
        auto self = weakSelf.lock();
        // A retry whose attempt was ended meanwhile (cancel, Bluetooth off) starts nothing.
        if (!self || !self->running_.load()) return;
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BLE RETRY] === BLE RETRY START === ");
        // The restart's own answer is the attempt's outcome; ending the first attempt's bookkeeping lets it run.
        self->running_.store(false);
        self->startAttempt(device, self->handlerDelegate(), true);
      },
      [weakSelf, error] {
        auto self = weakSelf.lock();
        if (!self) return;
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BLE RETRY] === BLE RETRY TIMEOUT === ");
        self->failureError(error);
        self->logEventStepWithError(error);
      });
}

void VanyxBLEBaseNewActive::startListeningWithUUID(const std::string& uuid,
                                                   std::function<void(const VanyxBLEDevicePtr&)> success,
                                                   VanyxSuccessHandler failure) {
  {
    std::lock_guard lock(activeStateMutex_);
    listenSuccess_ = std::move(success);
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  delayed_.cancel(kRetryListenKey);
  delayed_.perform(kRetryListenKey, secondsToDuration(kVanyxBLEActiveRetryListenSeconds), [weakSelf, failure] {
    auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->activeStateMutex_);
      if (!self->listenSuccess_) return;
      self->listenSuccess_ = nullptr;
    }
    self->stopListening(false);
    if (failure) failure();
  });
  stopListening(true);
  auto config = this->config();
  std::weak_ptr<VanyxSmartBLEConfigPackageNotify> notify;
  if (config) notify = config->packageNotify();
  const auto hooks = vanyxSmartBLEManagerHooks();
  if (!hooks.startEnhancedQRListenWithCache) return;
  hooks.startEnhancedQRListenWithCache(
      true,
      [weakSelf, uuid](const VanyxBLEDevicePtr& found) {
        auto self = weakSelf.lock();
        if (!self || !found) return;
        const auto fields = found->fields();
        if (fields.uuid != uuid || fields.bondState) return;
        // Found on the main queue, like the listening timer, so that one of the two wins.
        vanyxsdk_dispatch_async_on_main_thread([weakSelf, found] {
          auto self = weakSelf.lock();
          if (!self) return;
          std::function<void(const VanyxBLEDevicePtr&)> slot;
          {
            std::lock_guard lock(self->activeStateMutex_);
            slot = std::exchange(self->listenSuccess_, nullptr);
          }
          if (!slot) return;
          self->stopListening(false);
          self->delayed_.cancel(kRetryListenKey);
          slot(found);
        });
      },
      notify, kRetryScanType);
}

void VanyxBLEBaseNewActive::stopListening(bool clearCache) {
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "ble stop scan clearCache:{}", clearCache ? 1 : 0);
  const auto hooks = vanyxSmartBLEManagerHooks();
  if (hooks.stopListenCore) hooks.stopListenCore(clearCache);
  if (clearCache) VanyxBLEStatusHandler::sharedInstance().clearUnactiveList();
}

}  // namespace vanyx
