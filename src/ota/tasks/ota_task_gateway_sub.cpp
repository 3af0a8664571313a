#include "ota/tasks/ota_task_gateway_sub.h"

#include <atomic>
#include <utility>

#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "ota/firmware_service.h"
#include "ota/ota_event_services.h"
#include "ota/tasks/ota_task_main.h"

namespace vanyx {

namespace {

std::atomic<int64_t> gStatusWaitNanos{
    std::chrono::duration_cast<Duration>(VanyxOTATaskGatewaySub::kDefaultStatusWait).count()};

}  // namespace

void VanyxOTATaskGatewaySub::setStatusWaitLimit(Duration limit) { gStatusWaitNanos = limit.count(); }
Duration VanyxOTATaskGatewaySub::statusWaitLimit() { return Duration(gStatusWaitNanos.load()); }

VanyxOTATaskGatewaySub::VanyxOTATaskGatewaySub(std::string devId) : VanyxOTATask(std::move(devId)) {
  setMethod(VanyxFirmwareUpgradeMethodGateway);
}

void VanyxOTATaskGatewaySub::didInit() {
  device_ = VanyxSmartDevice::deviceWithDeviceId(devId());
  if (device_) {
    auto self = std::static_pointer_cast<VanyxOTATaskGatewaySub>(shared_from_this());
    device_->setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate>(self));
  }
}

VanyxOTATaskGatewaySub::~VanyxOTATaskGatewaySub() { release(); }

void VanyxOTATaskGatewaySub::release() {
  statusWait_.cancel();
  if (device_) device_->setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate>());
  if (firmwareService_) firmwareService_->cancel();
}

std::shared_ptr<VanyxFirmwareService> VanyxOTATaskGatewaySub::firmwareService() {
  if (!firmwareService_) firmwareService_ = std::make_shared<VanyxFirmwareService>();
  return firmwareService_;
}

std::string VanyxOTATaskGatewaySub::nodeId() const {
  auto model = device_ ? device_->deviceModel() : nullptr;
  return model ? model->nodeId() : std::string();
}

void VanyxOTATaskGatewaySub::p_callback(bool success, const std::optional<VanyxError>& error) {
  if (isStopped() || isEnded()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule,
             "[ota] gateway sub did finished device ota with result:{}. devId:{} nodeId:{} error:{}", success ? 1 : 0,
             devId(), nodeId(), error ? error->message : "");
  statusWait_.cancel();
  endWithResult(success, error);
}

void VanyxOTATaskGatewaySub::stop() {
  if (isStopped()) return;
  VanyxOTATask::stop();
  release();
}

void VanyxOTATaskGatewaySub::start() {
  if (isStopped() || isEnded() || started_) return;
  started_ = true;
  auto model = device_ ? device_->deviceModel() : nullptr;
  const std::string parentId = model ? model->parentId() : std::string();
  auto gateway = VanyxSmartDevice::deviceWithDeviceId(parentId);
  auto gatewayModel = gateway ? gateway->deviceModel() : nullptr;
  if (!gatewayModel || !gatewayModel->isOnline()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] gateway sub gateway is offline. devId:{} nodeId:{} gateway:{}", devId(),
               nodeId(), parentId);
    return p_callback(false, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorDeviceOffline));
  }
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  firmwareService()->newFirmwareUpgradeConfirm(
      devId(), firmware() ? firmware()->type() : 0,
      [weak](const Value&) {
        vanyxsdk_onLiveTask<VanyxOTATaskGatewaySub>(weak, [weak](VanyxOTATaskGatewaySub& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] gateway sub did send upgrade confirm successfully.devId:{} nodeId:{}",
                     task.devId(), task.nodeId());
          if (task.event()) task.event()->logAppSuccessEvent();
          task.statusWait_ = TimerService::shared().schedule(mainQueue(), statusWaitLimit(), [weak] {
            vanyxsdk_onLiveTask<VanyxOTATaskGatewaySub>(weak, [](VanyxOTATaskGatewaySub& task) {
              VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] gateway sub wait for device status timed out. devId:{}",
                         task.devId());
              task.p_callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorWifiTask, "device upgrade timeout"));
            });
          });
        });
      },
      [weak](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskGatewaySub>(weak, [error](VanyxOTATaskGatewaySub& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule,
                     "[ota] gateway sub send firmware upgrade confirm failed. devId:{} nodeId:{} error:{}", task.devId(),
                     task.nodeId(), error.message);
          task.p_callback(false,
                          vanyxsdk_OTAErrorWithCode(VanyxOTAErrorGatewayTask, error.message, error.failureReason()));
        });
      });
}

void VanyxOTATaskGatewaySub::otaUpdateStatusChanged(VanyxSmartDevice& device,
                                                    const VanyxSmartFirmwareUpgradeStatusModel& model) {
  if (!started_ || isStopped() || isEnded()) return;
  if (device.devId() != devId()) return;
  // The centre relays every status a task of this device reports, a refused second start's failure among
  // them: only the cloud's reports on the device say how the gateway's update went.
  if (device.isDeliveringCentreStatus()) return;
  const int64_t previous = status()->progress;
  *status() = model;
  if (model.progress < 0) status()->progress = previous;
  const int64_t progress = status()->progress;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] gateway sub ota status did change with progress:{}. devId:{} nodeId：{}",
             progress, devId(), nodeId());
  if (progress > 0 && event()) event()->progress = progress;
  switch (model.upgradeStatus) {
    case VanyxFirmwareUpgradeStatusSuccess:
      if (device_) device_->syncWithCloud(nullptr, nullptr);
      p_callback(true, std::nullopt);
      break;
    case VanyxFirmwareUpgradeStatusFailure:
      if (event()) {
        event()->errorCode = VanyxOTAErrorSystem;
        event()->errorMsg = "device upgrade failure";
      }
      p_callback(false, std::nullopt);
      break;
    case 7:
      if (event()) {
        event()->errorCode = VanyxOTAErrorWifiTask;
        event()->errorMsg = "device upgrade timeout";
      }
      p_callback(false, std::nullopt);
      break;
    default:
      break;
  }
}

}  // namespace vanyx
