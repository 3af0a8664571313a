#include "ota/tasks/ota_task_mesh_sub.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "ota/firmware_service.h"
#include "ota/ota_event_services.h"
#include "ota/tasks/ota_task_main.h"

namespace vanyx {

namespace {

// A node id read as a number: the whole text must be one decimal number ("16", "16.0"); none otherwise.
std::optional<double> nodeNumber(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || std::isnan(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

VanyxOTATaskMeshSub::VanyxOTATaskMeshSub(std::string devId) : VanyxOTATask(std::move(devId)) {}

VanyxOTATaskMeshSub::~VanyxOTATaskMeshSub() { release(); }

std::shared_ptr<VanyxFirmwareService> VanyxOTATaskMeshSub::service() {
  if (!service_) service_ = std::make_shared<VanyxFirmwareService>();
  return service_;
}

void VanyxOTATaskMeshSub::release() {
  batchedDevice_.reset();
  prepareTimeout_.cancel();
  progressObserver_.reset();
}

void VanyxOTATaskMeshSub::_callback(bool success, const std::optional<VanyxError>& error) {
  if (isStopped() || isEnded()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub did finished mesh ota with result:{}. devId:{} type:{} error:{}",
             success ? 1 : 0, devId(), firmware() ? firmware()->type() : 0, error ? error->message : "");
  release();
  endWithResult(success, error);
}

void VanyxOTATaskMeshSub::stop() {
  if (isStopped()) return;
  VanyxOTATask::stop();
  release();
  if (service_) service_->cancel();
}

void VanyxOTATaskMeshSub::start() {
  if (isStopped() || isEnded()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh sub ota start.(type={} {})",
             firmware() ? firmware()->type() : 0, devId());
  const uint64_t mode = firmware() ? firmware()->upgradeMode() : 0;
  if (mode != 0) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub the firmware not support use this way.({} - {})", devId(), mode);
    return _callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "the firmware not support use this way"));
  }
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId());
  batchedDevice_ = device ? device->batchedDevice() : nullptr;
  if (!batchedDevice_ || !batchedDevice_->implementsPrepareForOTA() || !batchedDevice_->implementsSendOTAData()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub not support mesh ota way.({})", devId());
    return _callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "not support mesh ota way"));
  }
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  prepare([weak] {
    auto self = std::static_pointer_cast<VanyxOTATaskMeshSub>(weak.lock());
    if (!self) return;
    self->download([weak](const Bytes& data) {
      if (auto task = std::static_pointer_cast<VanyxOTATaskMeshSub>(weak.lock())) task->sendData(data);
    });
  });
}

void VanyxOTATaskMeshSub::prepare(VanyxSuccessHandler ready) {
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  prepareTimeout_ = TimerService::shared().schedule(mainQueue(), kPrepareTimeout, [weak] {
    vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [](VanyxOTATaskMeshSub& task) { task._prepareLinkTimeOut(); });
  });
  // Every answer is read on the main queue and only while the task runs: a success that comes after the
  // time-out ended the task does not start a download for a task that already reported failure.
  batchedDevice_->prepareForOTAWithSuccess(
      [weak, ready = std::move(ready)] {
        vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [ready](VanyxOTATaskMeshSub& task) {
          if (task.prepareLinked_) return;  // a kit that answers twice
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh sub link suc.");
          task.prepareLinked_ = true;
          task.prepareTimeout_.cancel();
          if (ready) ready();
        });
      },
      [weak](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [error](VanyxOTATaskMeshSub& task) {
          if (task.prepareLinked_) return;
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh sub link fail.({})", error.message);
          task.prepareTimeout_.cancel();
          if (error.code == VanyxOTAErrorBluetoothOff) return task._callback(false, error);
          task._callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorLinkFail, error.message));
        });
      });
}

void VanyxOTATaskMeshSub::_prepareLinkTimeOut() {
  if (prepareLinked_) return;
  _callback(false, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorLinkFail));
}

void VanyxOTATaskMeshSub::download(std::function<void(const Bytes& data)> block) {
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  downloadFirmware(
      firmware() ? firmware()->url() : std::string(),
      [block = std::move(block)](const Bytes& data) {
        if (block) block(data);
      },
      [weak](const VanyxError& error) {
        if (auto self = std::static_pointer_cast<VanyxOTATaskMeshSub>(weak.lock())) self->_callback(false, error);
      });
}

void VanyxOTATaskMeshSub::sendData(const Bytes& data) {
  if (isStopped() || isEnded() || !batchedDevice_) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh ota will send data.({})", devId());
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusUpgrading;
  status()->progress = 0;
  if (auto listener = listner()) listener->VanyxOTATaskProgressChanged(*this, 0);
  if (isStopped() || isEnded()) return;
  p_uploadUpgradeStatus(VanyxFirmwareUpgradeStatusUpgrading);
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  progressObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationMeshUpgradeProgressInfo), mainQueue(), [weak](const Notification& n) {
        auto self = std::static_pointer_cast<VanyxOTATaskMeshSub>(weak.lock());
        if (self && !self->isStopped() && !self->isEnded()) self->onProgressChanged(n);
      });
  uploadProgressDate_ = Clock::monotonicNow();
  batchedDevice_->sendOTAData(
      data, firmware(),
      [weak] {
        vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [](VanyxOTATaskMeshSub& task) {
          if (task.event()) task.event()->logAppSuccessEvent();
          task._reportUpdateVersion();
        });
      },
      [weak](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [error](VanyxOTATaskMeshSub& task) {
          task.p_uploadUpgradeStatus(VanyxFirmwareUpgradeStatusFailure);
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh send data fail.({} {} {})", task.devId(),
                     error.code, error.message);
          task._callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSendPackageFail, error.message));
        });
      });
}

void VanyxOTATaskMeshSub::_reportUpdateVersion() {
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  service()->reportMeshUpdateDeviceVersionWithDevId(
      devId(), firmware() ? firmware()->type() : 0, firmware() ? firmware()->version() : std::string(),
      [weak](const Value&) {
        vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [](VanyxOTATaskMeshSub& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh report version success");
          task._callback(true, std::nullopt);
        });
      },
      [weak](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskMeshSub>(weak, [error](VanyxOTATaskMeshSub& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] mesh sub mesh report version fail.({})", error.message);
          // The device took the image, but an update the cloud does not record counts as failed.
          task._callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, error.message));
        });
      });
}

void VanyxOTATaskMeshSub::p_uploadUpgradeStatus(uint64_t upgradeStatus) {
  const std::string id = devId();
  const int64_t channel = firmware() ? firmware()->type() : 0;
  service()->reportBleFirmwareUpdateDeviceStatusWithDevId(
      id, channel, upgradeStatus, [](const Value&) {},
      [id, channel, upgradeStatus](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartKitLogModule,
                   "[ota] mesh sub upload device status failed. devId:{} channel:{} status:{} error:{}", id, channel,
                   upgradeStatus, error.message);
      });
}

bool VanyxOTATaskMeshSub::matchesNode(const std::string& nodeId) const {
  auto model = batchedDevice_ ? batchedDevice_->deviceModel() : nullptr;
  if (!model) return false;
  if (method() == VanyxFirmwareUpgradeMethodVendorMeshSub) {
    auto mine = nodeNumber(model->nodeId());
    auto theirs = nodeNumber(nodeId);
    return mine && theirs && *mine == *theirs;
  }
  if (method() == VanyxFirmwareUpgradeMethodSIGMeshSub) return model->nodeId() == nodeId;
  return true;
}

void VanyxOTATaskMeshSub::onProgressChanged(const Notification& notification) {
  const Value& info = notification.object;
  if (!info.is_object()) return;
  const std::string nodeId = vanyxsdk_toString(info.value("nodeId", Value()));
  const int64_t progress = vanyxsdk_toInt(info.value("progress", Value()));
  if (!matchesNode(nodeId)) return;
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusUpgrading;
  p_uploadProgressIfNeeded(progress);
  status()->progress = progress;
  if (event()) event()->progress = progress;
  if (auto listener = listner()) listener->VanyxOTATaskProgressChanged(*this, progress);
}

void VanyxOTATaskMeshSub::p_uploadProgressIfNeeded(int64_t progress) {
  if (progress > 99) return;
  const int64_t step = progress - status()->progress;
  const Duration since = Clock::monotonicNow() - uploadProgressDate_;
  if (step < kProgressStep && since < kProgressInterval) return;
  uploadProgressDate_ = Clock::monotonicNow();
  uploadProgress(std::max<int64_t>(progress, 0));
}

void VanyxOTATaskMeshSub::uploadProgress(int64_t progress) {
  const std::string id = devId();
  const int64_t channel = firmware() ? firmware()->type() : 0;
  service()->reportBleUpdateDeviceProgressWithDevId(
      id, channel, progress, [](const Value&) {},
      [id, channel, progress](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartKitLogModule,
                   "[ota] mesh sub upload device ota progress failed. devId:{} channel:{} progress:{} error:{}", id,
                   channel, progress, error.message);
      });
}

}  // namespace vanyx
