#include "ota/tasks/ota_task_ble.h"

#include <utility>

#include "device/smart_device.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "ota/ota_event_services.h"
#include "ota/tasks/ota_task_main.h"

namespace vanyx {

VanyxOTATaskBLE::VanyxOTATaskBLE(std::string devId) : VanyxOTATask(std::move(devId)) {
  setMethod(VanyxFirmwareUpgradeMethodBLE);
}

VanyxOTATaskBLE::~VanyxOTATaskBLE() { release(); }

void VanyxOTATaskBLE::release() {
  batchedDevice_.reset();
  linkSuccess_ = nullptr;
  linkFailure_ = nullptr;
  isRetrying_ = false;
  retryStep_.cancel();
  progressObserver_.reset();
}

void VanyxOTATaskBLE::_callback(bool success, const std::optional<VanyxError>& error) {
  if (isStopped() || isEnded()) return;
  release();
  endWithResult(success, error);
}

void VanyxOTATaskBLE::stop() {
  if (isStopped()) return;
  VanyxOTATask::stop();
  release();
}

void VanyxOTATaskBLE::start() {
  if (isStopped() || isEnded()) return;
  const int64_t type = firmware() ? firmware()->type() : 0;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble ota start.(type={} {})", type, devId());
  const uint64_t mode = firmware() ? firmware()->upgradeMode() : 0;
  if (mode != 0) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] the firmware not support use this way.({} - {})", devId(), mode);
    return _callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "the firmware not support use this way"));
  }
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId());
  batchedDevice_ = device ? device->batchedDevice() : nullptr;
  if (!batchedDevice_ || !batchedDevice_->implementsPrepareForOTA() || !batchedDevice_->implementsSendOTAData()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] not support ble ota way.({})", devId());
    return _callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "not support ble ota way"));
  }
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  linkSuccess_ = [weak] {
    auto self = std::static_pointer_cast<VanyxOTATaskBLE>(weak.lock());
    if (!self) return;
    std::weak_ptr<VanyxOTATask> inner = weak;
    self->download([inner](const Bytes& data) {
      if (auto task = std::static_pointer_cast<VanyxOTATaskBLE>(inner.lock())) task->sendData(data);
    });
  };
  linkFailure_ = [weak](const VanyxError& error) {
    if (auto self = std::static_pointer_cast<VanyxOTATaskBLE>(weak.lock())) self->_callback(false, error);
  };
  tryPrepare();
}

void VanyxOTATaskBLE::tryPrepare() {
  reconectTime_ = 0;
  isRetrying_ = true;
  retryPrepare();
}

void VanyxOTATaskBLE::retryPrepare() {
  if (!isRetrying_ || isStopped() || isEnded()) return;
  if (reconectTime_ >= kMaxPrepareAttempts) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble link fail.({} retry 12 times)", devId());
    isRetrying_ = false;
    if (auto failure = linkFailure_) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorLinkFail, "device link fail"));
    return;
  }
  const int64_t attempt = ++reconectTime_;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble link try(count = {})", attempt);
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  // The next step is armed before the kit is asked: a kit that answers at once must not see it missing.
  // A new attempt neither waits for nor cancels the previous one; the first success wins.
  retryStep_ = TimerService::shared().schedule(mainQueue(), kPrepareInterval, [weak] {
    if (auto self = std::static_pointer_cast<VanyxOTATaskBLE>(weak.lock())) self->retryPrepare();
  });
  batchedDevice_->prepareForOTAWithSuccess(
      [weak, attempt] {
        vanyxsdk_onLiveTask<VanyxOTATaskBLE>(weak, [attempt](VanyxOTATaskBLE& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble link suc(count = {})", attempt);
          if (!task.isRetrying_) return;
          task.isRetrying_ = false;
          task.retryStep_.cancel();
          if (auto success = task.linkSuccess_) success();
        });
      },
      [weak, attempt](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskBLE>(weak, [attempt, error](VanyxOTATaskBLE& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble link fail(count = {} {})", attempt, error.message);
          // Only Bluetooth being off is final; any other failure is left to the next attempt.
          if (error.code != VanyxOTAErrorBluetoothOff || !task.isRetrying_) return;
          task.isRetrying_ = false;
          task.retryStep_.cancel();
          if (auto failure = task.linkFailure_) failure(error);
        });
      });
}

void VanyxOTATaskBLE::download(std::function<void(const Bytes& data)> block) {
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  downloadFirmware(
      firmware() ? firmware()->url() : std::string(),
      [block = std::move(block)](const Bytes& data) {
        if (block) block(data);
      },
      [weak](const VanyxError& error) {
        if (auto self = std::static_pointer_cast<VanyxOTATaskBLE>(weak.lock())) self->_callback(false, error);
      });
}

void VanyxOTATaskBLE::sendData(const Bytes& data) {
  if (isStopped() || isEnded() || !batchedDevice_) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble ota will send data.({})", devId());
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusUpgrading;
  status()->progress = 0;
  if (auto listener = listner()) listener->VanyxOTATaskProgressChanged(*this, 0);
  if (isStopped() || isEnded()) return;  // the listener may have stopped the task
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  progressObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLEUpgradeProgressInfo), mainQueue(), [weak](const Notification& n) {
        auto self = std::static_pointer_cast<VanyxOTATaskBLE>(weak.lock());
        if (self && !self->isStopped() && !self->isEnded()) self->onProgressChanged(n);
      });
  batchedDevice_->sendOTAData(
      data, firmware(),
      [weak] {
        vanyxsdk_onLiveTask<VanyxOTATaskBLE>(weak, [](VanyxOTATaskBLE& task) {
          if (task.event()) task.event()->logAppSuccessEvent();
          task._callback(true, std::nullopt);
        });
      },
      [weak](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskBLE>(weak, [error](VanyxOTATaskBLE& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] ble ota send data fail.({} {})", task.devId(), error.message);
          task._callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSendPackageFail, error.message));
        });
      });
}

void VanyxOTATaskBLE::onProgressChanged(const Notification& notification) {
  const Value& info = notification.object;
  if (!info.is_object() || vanyxsdk_toString(info.value("devId", Value())) != devId()) return;
  const int64_t progress = vanyxsdk_toInt(info.value("progress", Value()));
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusUpgrading;
  status()->progress = progress;
  if (event()) event()->progress = progress;
  if (auto listener = listner()) listener->VanyxOTATaskProgressChanged(*this, progress);
}

}  // namespace vanyx
