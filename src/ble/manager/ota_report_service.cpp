#include "ble/manager/ota_report_service.h"

#include <algorithm>

#include "ble/frame/ble_device_error.h"
#include "device/device_firmware_requests.h"
#include "device/firmware_progress_notifications.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr int32_t kOtaReportParamError = 407;

VanyxError otaReportParamError() { return BLEError::vanyxsdk_BLEErrorWithErrorCode(kOtaReportParamError, "param error"); }

// The answer blocks of a post made for a caller: the next post of the chain goes out, then the caller hears.
std::function<void(const Value&)> postSucceeded(std::function<void()> done, VanyxSuccessHandler success) {
  return [done = std::move(done), success = std::move(success)](const Value&) {
    done();
    if (success) success();
  };
}
VanyxFailureError postFailed(std::function<void()> done, VanyxFailureError failure) {
  return [done = std::move(done), failure = std::move(failure)](const VanyxError& error) {
    done();
    if (failure) failure(error);
  };
}

VanyxError firmwareServiceUnavailable() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "firmware service unavailable");
}

}  // namespace

std::shared_ptr<VanyxBLEOtaReportService> VanyxBLEOtaReportService::create() {
  return std::shared_ptr<VanyxBLEOtaReportService>(new VanyxBLEOtaReportService());
}

VanyxBLEOtaReportService::~VanyxBLEOtaReportService() = default;

std::shared_ptr<VanyxDeviceFirmwareRequests> VanyxBLEOtaReportService::firmwareService() {
  std::lock_guard lock(mutex_);
  if (!firmwareService_) {
    auto& factory = vanyxDeviceFirmwareServiceFactory();
    if (factory) firmwareService_ = factory();
  }
  return firmwareService_;
}

void VanyxBLEOtaReportService::updateDeviceStatusWithDevId(const std::string& devId, int64_t channel,
                                                           uint64_t upgradeStatus, VanyxSuccessHandler success,
                                                           VanyxFailureError failure) {
  if (devId.empty() || channel == 0 || upgradeStatus == 0) {
    if (failure) failure(otaReportParamError());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    status_ = upgradeStatus;
  }
  if (upgradeStatus == kVanyxBLEOtaUpgradeStatusUpgrading) {
    {
      std::lock_guard lock(mutex_);
      devId_ = devId;
      channel_ = channel;
      progress_ = 0;
    }
    std::weak_ptr<VanyxBLEOtaReportService> weak = shared_from_this();
    progressObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationBLEUpgradeProgressInfo), [weak](const Notification& n) {
          if (auto self = weak.lock()) self->upgradeProgress(n);
        });
    scheduleProgress();
  } else if (upgradeStatus == kVanyxBLEOtaUpgradeStatusFailed) {
    stopReport();
  }
  enqueuePost(
      [devId, channel, upgradeStatus, success, failure](const auto& service, std::function<void()> done) {
        service->reportBleFirmwareUpdateDeviceStatusWithDevId(devId, channel, upgradeStatus,
                                                              postSucceeded(done, success), postFailed(done, failure));
      },
      [failure] { if (failure) failure(firmwareServiceUnavailable()); });
}

void VanyxBLEOtaReportService::enqueuePost(Post post, std::function<void()> unavailable) {
  if (!firmwareService()) {
    if (unavailable) unavailable();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    posts_.push_back(std::move(post));
    if (posting_) return;
    posting_ = true;
  }
  sendNextPost();
}

void VanyxBLEOtaReportService::sendNextPost() {
  Post post;
  {
    std::lock_guard lock(mutex_);
    if (posts_.empty()) {
      posting_ = false;
      return;
    }
    post = std::move(posts_.front());
    posts_.pop_front();
  }
  // The answer's block holds the service, so a report made just before the last holder let go still goes out.
  auto self = shared_from_this();
  auto answered = std::make_shared<std::once_flag>();
  post(firmwareService(), [self, answered] { std::call_once(*answered, [&] { self->sendNextPost(); }); });
}

void VanyxBLEOtaReportService::scheduleProgress() {
  std::weak_ptr<VanyxBLEOtaReportService> weak = shared_from_this();
  timers_.perform("progress", secondsToDuration(kVanyxBLEOtaProgressReportInterval), mainQueue(), [weak] {
    if (auto self = weak.lock()) self->progressUpdate();
  });
}

void VanyxBLEOtaReportService::upgradeProgress(const Notification& notification) {
  const Value& info = notification.object;
  if (!info.is_object()) return;
  const auto devId = info.find("devId");
  const auto progress = info.find("progress");
  std::lock_guard lock(mutex_);
  if (devId == info.end() || !devId->is_string() || devId->get<std::string>() != devId_ || progress == info.end() ||
      !progress->is_number()) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "upgradeProgress device id is wrong, failure");
    return;
  }
  progress_ = static_cast<int64_t>(progress->get<double>());
}

void VanyxBLEOtaReportService::progressUpdate() {
  std::string devId;
  int64_t channel = 0;
  int64_t progress = 0;
  uint64_t status = 0;
  {
    std::lock_guard lock(mutex_);
    devId = devId_;
    channel = channel_;
    progress = progress_;
    status = status_;
  }
  if (devId.empty() || channel == 0 || progress == 0) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "progressUpdate param is wrong, failure");
    return;
  }
  if (status != kVanyxBLEOtaUpgradeStatusUpgrading) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "progressUpdate status is wrong, failure");
    return;
  }
  std::weak_ptr<VanyxBLEOtaReportService> weak = shared_from_this();
  auto next = [weak] {
    auto self = weak.lock();
    if (!self || !self->following()) return;
    self->scheduleProgress();
  };
  // A progress of 100 is left to the version report that follows the end.
  const int64_t reported = std::clamp<int64_t>(progress, 0, 99);
  enqueuePost(
      [devId, channel, reported, next](const auto& service, std::function<void()> done) {
        service->reportBleUpdateDeviceProgressWithDevId(
            devId, channel, reported,
            [next, done](const Value&) {
              done();
              next();
            },
            [next, done](const VanyxError&) {
              done();
              next();
            });
      },
      nullptr);
}

bool VanyxBLEOtaReportService::following() const {
  std::lock_guard lock(mutex_);
  return !devId_.empty() && channel_ != 0;
}

void VanyxBLEOtaReportService::stopReport() {
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxBLEOtaReportService stopReport");
  {
    std::lock_guard lock(mutex_);
    devId_.clear();
    channel_ = 0;
  }
  progressObserver_ = ObserverToken();
  timers_.cancelAll();
}

void VanyxBLEOtaReportService::updateDeviceVersionWithDevId(const std::string& devId, int64_t channel,
                                                            const std::string& version, VanyxSuccessHandler success,
                                                            VanyxFailureError failure) {
  if (devId.empty() || channel == 0 || version.empty()) {
    if (failure) failure(otaReportParamError());
    return;
  }
  stopReport();
  enqueuePost(
      [devId, channel, version, success, failure](const auto& service, std::function<void()> done) {
        service->reportBleUpdateDeviceVersionWithDevId(devId, channel, version, postSucceeded(done, success),
                                                       postFailed(done, failure));
      },
      [failure] { if (failure) failure(firmwareServiceUnavailable()); });
}

uint64_t VanyxBLEOtaReportService::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

int64_t VanyxBLEOtaReportService::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace vanyx
