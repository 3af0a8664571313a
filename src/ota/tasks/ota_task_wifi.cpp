#include "ota/tasks/ota_task_wifi.h"

#include <utility>
#include <vector>

#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "ota/firmware_service.h"
#include "ota/ota_event_services.h"

namespace vanyx {

namespace {

constexpr uint64_t kWifiTaskModeNormal = 0;
constexpr uint64_t kWifiTaskModeProduct = 1;

// A cloud failure as the Wi-Fi task reports it: `code`, the cloud error's message, and its failure reason.
VanyxError wifiTaskCloudError(int64_t code, const VanyxError& cloud) {
  return vanyxsdk_OTAErrorWithCode(code, cloud.message, cloud.failureReason());
}

// Runs `block` on the task on the main queue, unless the task is gone or stopped by then. Cloud failures may
// be reported off the main queue; the task has no lock.
template <class Block>
void onWifiTask(const std::weak_ptr<VanyxOTATask>& weak, Block block) {
  vanyxsdk_dispatch_async_on_main_thread([weak, block = std::move(block)]() mutable {
    auto task = std::static_pointer_cast<VanyxOTATaskWifi>(weak.lock());
    if (task && !task->isStopped()) block(*task);
  });
}

}  // namespace

VanyxOTATaskWifi::VanyxOTATaskWifi(std::string devId) : VanyxOTATask(std::move(devId)) {
  setMethod(VanyxFirmwareUpgradeMethodCloud);
}

void VanyxOTATaskWifi::didInit() {
  device_ = VanyxSmartDevice::deviceWithDeviceId(devId());
  // The device object hands signal answers only to a device that has a delegate.
  if (device_) {
    auto self = std::static_pointer_cast<VanyxOTATaskWifi>(shared_from_this());
    device_->setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate>(self));
  }
}

VanyxOTATaskWifi::~VanyxOTATaskWifi() { device_.reset(); }

std::shared_ptr<VanyxFirmwareService> VanyxOTATaskWifi::service() {
  if (!service_) service_ = std::make_shared<VanyxFirmwareService>();
  return service_;
}

void VanyxOTATaskWifi::_callback(bool success, const std::optional<VanyxError>& error) {
  endWithResult(success, error);
}

bool VanyxOTATaskWifi::_isDeviceOnline() const {
  auto model = device_ ? device_->deviceModel() : nullptr;
  if (!model) return false;
  const std::string parentId = model->parentId();
  auto communication = model->communication();
  const std::string node = communication ? communication->communicationNode() : std::string();
  if (!parentId.empty() && !node.empty() && node == parentId) {
    if (auto parent = VanyxSmartDevice::deviceWithDeviceId(parentId)) {
      auto parentModel = parent->deviceModel();
      const bool online = parentModel && parentModel->isOnline();
      VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] deveice parent online:{}. dev:{}, parent:{}, com:{}", online ? 1 : 0,
                 devId(), parentId, node);
      return online;
    }
  }
  const bool online = model->isOnline();
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] device self online:{}. dev:{}, parent:{}, com:{}", online ? 1 : 0, devId(),
             parentId, node);
  return online;
}

void VanyxOTATaskWifi::start() {
  if (isStopped() || hasEnded()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] wifi ota start.(type={} {})", firmware() ? firmware()->type() : 0,
             devId());
  if (!_isDeviceOnline()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] wifi device not online.({})", devId());
    return _callback(false, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorDeviceOffline));
  }
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  checkSignalWithSuccess(
      [weak] { onWifiTask(weak, [](VanyxOTATaskWifi& task) { task.confirmUpgrade(); }); },
      [weak](const VanyxError& error) {
        onWifiTask(weak, [error](VanyxOTATaskWifi& task) { task._callback(false, error); });
      });
}

void VanyxOTATaskWifi::continueWarningTask() {
  if (isStopped() || hasEnded()) return;
  confirmUpgrade();
}

void VanyxOTATaskWifi::checkSignalWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] wifi check need signal");
  const uint64_t mode = firmware() ? firmware()->upgradeMode() : 0;
  if (mode == kWifiTaskModeProduct || method() != VanyxFirmwareUpgradeMethodCloud) {
    if (success) success();
    return;
  }
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  service()->getRSSILimitWithDevId(
      devId(),
      [weak, success, failure](bool supported, int64_t value) {
        onWifiTask(weak, [success, failure, supported, value](VanyxOTATaskWifi& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] rssi support {}, limit: {}", supported ? 1 : 0, value);
          if (!supported || !task.device_) {
            if (success) success();
            return;
          }
          task.signalLimit_ = value;
          std::weak_ptr<VanyxOTATask> weak = task.weak_from_this();
          task.device_->getRSSIWithDevice(
              task.devId(),
              [weak, success, failure](int32_t signal) {
                onWifiTask(weak, [success, failure, signal](VanyxOTATaskWifi& task) {
                  if (signal <= 0 && task.signalLimit_ > signal) {
                    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] rssi not satisfy.({})", task.devId());
                    if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorSignalBelowLimit));
                    return;
                  }
                  if (success) success();
                });
              },
              [weak, success](const VanyxError&) {
                onWifiTask(weak, [success](VanyxOTATaskWifi& task) {
                  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] rssi get timeout, auto continue.({})", task.devId());
                  if (success) success();
                });
              });
        });
      },
      [weak, failure](const VanyxError& error) {
        onWifiTask(weak, [failure, error](VanyxOTATaskWifi& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] rssi limit get fail.({})", task.devId());
          if (failure) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSignalLimitFetchFail, error.message));
        });
      });
}

void VanyxOTATaskWifi::confirmUpgrade() {
  if (isStopped() || hasEnded()) return;
  const uint64_t mode = firmware() ? firmware()->upgradeMode() : kWifiTaskModeNormal;
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  if (mode == kWifiTaskModeNormal) {
    std::vector<int64_t> types;
    for (const auto& f : inqueueFirmwares()) {
      if (f) types.push_back(f->type());
    }
    // The executor hands the pending list to every Wi-Fi task; without one the task's own firmware is what
    // it confirms.
    if (types.empty() && firmware()) types.push_back(firmware()->type());
    std::string list;
    for (int64_t t : types) {
      if (!list.empty()) list += ',';
      list += std::to_string(t);
    }
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota]confirm normal inqueue.({}, [{}])", devId(), list);
    service()->confirmNormalUpdateInQueueWithDevId(
        devId(), types,
        [weak](const Value&) {
          onWifiTask(weak, [](VanyxOTATaskWifi& task) {
            if (task.event()) task.event()->logAppSuccessEvent();
            task._callback(true, std::nullopt);
          });
        },
        [weak](const VanyxError& error) {
          onWifiTask(weak, [error](VanyxOTATaskWifi& task) {
            task._callback(false, wifiTaskCloudError(VanyxOTAErrorGatewayTask, error));
          });
        });
    return;
  }
  if (mode == kWifiTaskModeProduct) {
    service()->confirmPidUpdateWithDevId(
        devId(), firmware() ? firmware()->version() : std::string(),
        [weak](int64_t status) {
          onWifiTask(weak, [status](VanyxOTATaskWifi& task) {
            VANYX_LOGI(kVanyxSmartKitLogModule, "[ota]confirm pid.({} - {})", task.devId(), status);
            if (status == VanyxFirmwareUpgradeStatusUpgrading || status == VanyxFirmwareUpgradeStatusSuccess) {
              if (task.event()) task.event()->logSuccessEvent();
              return task._callback(true, std::nullopt);
            }
            task._callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem,
                                                            "comfirm pid update fail.(status " +
                                                                std::to_string(status) + ")"));
          });
        },
        [weak](const VanyxError& error) {
          onWifiTask(weak, [error](VanyxOTATaskWifi& task) {
            task._callback(false, wifiTaskCloudError(VanyxOTAErrorGatewayTask, error));
          });
        });
    return;
  }
  // Only the normal and the product upgrade are confirmed through the cloud; any other mode would otherwise
  // never end.
  _callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "the firmware not support use this way"));
}

void VanyxOTATaskWifi::cancelWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] wifi cancel");
  const uint64_t upgradeStatus = status() ? status()->upgradeStatus : 0;
  if (upgradeStatus != VanyxFirmwareUpgradeStatusWaiting) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] wifi cancel fail. status: {}", upgradeStatus);
    if (failure) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "not support cancel"));
    return;
  }
  service()->cancelUpgradeFirmwareWithDeviceId(
      devId(), firmware() ? firmware()->type() : 0,
      [success](const Value&) {
        if (success) success();
      },
      failure);
}

void VanyxOTATaskWifi::stop() {
  if (isStopped()) return;
  VanyxOTATask::stop();
  if (service_) service_->cancel();
  device_.reset();
}

}  // namespace vanyx
