#include "pairing/core_pairinger.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

constexpr auto kCorePairingRetryDelay = std::chrono::seconds(2);
constexpr auto kCorePairingSecondReportDelay = std::chrono::seconds(1);
constexpr size_t kCorePairingRegisterStringLength = 14;
// The step of a device the cloud reports as failed.
constexpr uint64_t kCorePairingStepFailed = 3;

}  // namespace

VanyxCorePairinger::VanyxCorePairinger() : delayed_(mainQueue()), owedReports_(mainQueue()) {}

VanyxCorePairinger::~VanyxCorePairinger() = default;

void VanyxCorePairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  if (config.token.size() == kCorePairingRegisterStringLength) {
    registerString_ = config.token;
    token_ = config.token.substr(2, 8);
  } else {
    registerString_.clear();
    token_.clear();
  }
  config_ = config;
  logTrack_ = std::move(logTrack);
  // A report owed to an earlier run of this driver must not land in the new one.
  owedReports_.cancelAll();
  isRunning_ = true;
}

void VanyxCorePairinger::stopPairing() {
  // Stopped from outside while still searching (a multi-device driver, or a run ended before its find):
  // the reports it still owes go too. Its own stop after a find keeps them.
  if (isRunning_) owedReports_.cancelAll();
  isRunning_ = false;
  devSet_.clear();
  observers_.clear();
  delayed_.cancelAll();
}

void VanyxCorePairinger::searchDevice() {
  VANYX_LOGE(kVanyxSmartPairingCoreKitLogModule, "Pairing searchDevice: You must override this method.");
}

void VanyxCorePairinger::continueConfigSecurityLevelDevice() {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule,
             "[PC]<VanyxCorePairinger> You must override this method to impl continue");
}

bool VanyxCorePairinger::respondsTo(VanyxPairingDriverOp op) const {
  return op == VanyxPairingDriverOp::searchDevice || op == VanyxPairingDriverOp::deviceActive ||
         op == VanyxPairingDriverOp::deviceStatusCheck || op == VanyxPairingDriverOp::continueConfigSecurityLevelDevice ||
         op == VanyxPairingDriverOp::reuseTCPConnection;
}

std::shared_ptr<VanyxSmartPairingHandlerDelegate> VanyxCorePairinger::delegateFor(VanyxPairingHandlerOp op) const {
  auto delegate = delegate_.lock();
  return delegate && delegate->respondsTo(op) ? delegate : nullptr;
}

std::shared_ptr<VanyxSmartLogTrackHandleDelegate> VanyxCorePairinger::logTrackDelegate() const {
  return logTrack_ ? logTrack_->delegate.lock() : nullptr;
}

Value VanyxCorePairinger::logTrackAttributes(const Value& extra) const {
  Value attributes = extra.is_object() ? extra : Value::object();
  attributes["type"] = logTrack_ ? logTrack_->type : std::string();
  return attributes;
}

std::function<void()> VanyxCorePairinger::retryBlock() {
  std::weak_ptr<VanyxCorePairinger> weak = weakSelf<VanyxCorePairinger>();
  return [weak] {
    if (auto self = weak.lock()) self->searchAfterDelay();
  };
}

void VanyxCorePairinger::searchAfterDelay() {
  std::weak_ptr<VanyxCorePairinger> weak = weakSelf<VanyxCorePairinger>();
  delayed_.perform("searchDevice", kCorePairingRetryDelay, [weak] {
    if (auto self = weak.lock()) self->searchDevice();
  });
}

VanyxPairErrorDeviceBlock VanyxCorePairinger::failedDeviceBlock() {
  std::weak_ptr<VanyxCorePairinger> weak = weakSelf<VanyxCorePairinger>();
  return [weak](const VanyxSmartPairErrorDevice& failed) {
    auto self = weak.lock();
    // A stopped driver has cleared its device set: a poll that answers afterwards reports nothing.
    if (!self || !self->isRunning_) return;
    if (self->devSet_.count(failed.devId)) {
      VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule,
                 "[PC]<VanyxCorePairinger>polling failed, devSet contains devId. devSet:{} devId:{}", self->devSet_,
                 failed.devId);
      return;
    }
    self->devSet_.insert(failed.devId);
    if (auto reporter = self->delegateFor(VanyxPairingHandlerOp::pairingWithResult)) {
      reporter->pairingWithResult(failed.device, failed.error, kCorePairingStepFailed);
    }
  };
}

void VanyxCorePairinger::reportFoundDevice(const std::shared_ptr<VanyxSmartPairingHandlerDelegate>& reporter,
                                           const Value& device) {
  reporter->pairingWithResult(device, std::nullopt, VanyxPairingStepFound);
  // The driver stops itself once it found the device, so the second report does not go through the calls
  // its stop cancels; it goes when the driver does (a front that ends the run drops it).
  std::weak_ptr<VanyxSmartPairingHandlerDelegate> front = reporter;
  owedReports_.perform("registered", kCorePairingSecondReportDelay, [front, device] {
    if (auto target = front.lock()) target->pairingWithResult(device, std::nullopt, VanyxPairingStepRegistered);
  });
}

void VanyxCorePairinger::deviceActive(const std::string& token) {
  if (!isRunning_) return;
  auto delegate = delegateFor(VanyxPairingHandlerOp::pollingDeviceWithToken);
  if (!delegate) return;
  std::weak_ptr<VanyxCorePairinger> weak = weakSelf<VanyxCorePairinger>();
  auto success = [weak](const VanyxSmartPairSuccessDevice& found) {
    auto self = weak.lock();
    // Two searches may be under way (the AP driver starts one on the device's report and one when the
    // phone leaves the hotspot); the first find stops the driver, and a later one is not reported again.
    if (!self || !self->isRunning_) return;
    if (self->devSet_.count(found.devId)) {
      VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule,
                 "[PC]<VanyxCorePairinger> polling succeeded, devSet contains devId. devSet:{} devId:{}",
                 self->devSet_, found.devId);
      return;
    }
    self->devSet_.insert(found.devId);
    auto reporter = self->delegateFor(VanyxPairingHandlerOp::pairingWithResult);
    if (!reporter) return;
    self->reportFoundDevice(reporter, found.device);
    self->deviceStatusCheck(found.devId);
    self->isRunning_ = false;
    self->stopPairing();
  };
  delegate->pollingDeviceWithToken(token, retryBlock(), success, failedDeviceBlock());
}

void VanyxCorePairinger::deviceStatusCheck(const std::string& devId) {
  if (!isRunning_) return;
  if (auto delegate = delegateFor(VanyxPairingHandlerOp::checkDeviceStatusByDevId)) {
    delegate->checkDeviceStatusByDevId(devId, token_, nullptr);
  }
}

}  // namespace vanyx
