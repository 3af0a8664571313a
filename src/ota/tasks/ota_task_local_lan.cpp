#include "ota/tasks/ota_task_local_lan.h"

#include <cmath>
#include <utility>

#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "ota/ota_event_services.h"
#include "ota/tasks/ota_task_main.h"

namespace vanyx {

namespace {

// The update error of a failed transfer, by the service's code.
int64_t otaCodeOfServiceError(const VanyxError& error) {
  if (error.domain != kVanyxLanFirmwareServiceErrorDomain) return VanyxOTAErrorSystem;
  switch (error.code) {
    case VanyxLanFirmwareServiceErrorFile:
    case VanyxLanFirmwareServiceErrorStall:
    case VanyxLanFirmwareServiceErrorRange:
      return VanyxOTAErrorSendPackageFail;
    case VanyxLanFirmwareServiceErrorConnection:
      return VanyxOTAErrorDeviceOffline;
    case VanyxLanFirmwareServiceErrorFileMD5:
      return VanyxOTAErrorFileMD5Mismatch;
    default:
      return VanyxOTAErrorSystem;
  }
}

}  // namespace

VanyxOTATaskLocalLAN::VanyxOTATaskLocalLAN(std::string devId) : VanyxOTATask(std::move(devId)) {
  setMethod(VanyxFirmwareUpgradeMethodLAN);
}

VanyxOTATaskLocalLAN::~VanyxOTATaskLocalLAN() { lanService_.reset(); }

std::shared_ptr<VanyxLanFirmwareService> VanyxOTATaskLocalLAN::lanService() {
  if (!lanService_) {
    lanService_ = VanyxLanFirmwareService::create();
    auto self = std::static_pointer_cast<VanyxOTATaskLocalLAN>(shared_from_this());
    lanService_->setDelegate(std::weak_ptr<VanyxLanFirmwareServiceDelegate>(self));
  }
  return lanService_;
}

void VanyxOTATaskLocalLAN::_callback(bool success, const std::optional<VanyxError>& error) {
  if (isStopped() || isEnded()) return;
  // Dropped first: its destruction stops the watchdog and detaches it, so no second result comes.
  lanService_.reset();
  endWithResult(success, error);
}

void VanyxOTATaskLocalLAN::stop() {
  if (isStopped()) return;
  VanyxOTATask::stop();
  lanService_.reset();
}

void VanyxOTATaskLocalLAN::start() {
  if (isStopped() || isEnded()) return;
  const uint64_t mode = firmware() ? firmware()->upgradeMode() : 0;
  if (mode != 0) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] the firmware not support use this way.({} - {})", devId(), mode);
    return _callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "the firmware not support use this way"));
  }
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId());
  auto model = device ? device->deviceModel() : nullptr;
  if (!model || !model->isLocalOnline()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] lan device not local online.({})", devId());
    return _callback(false, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorDeviceOffline));
  }
  if (!firmware() || firmware()->filePath().empty()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] lan start fail.(no file path)");
    return _callback(false, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorSendPackageFail));
  }
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  lanService()->startOTAInLanWithDevId(
      devId(), firmware(),
      [weak](const Value&) {
        auto task = std::static_pointer_cast<VanyxOTATaskLocalLAN>(weak.lock());
        if (!task || task->isStopped() || task->isEnded()) return;
        VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] lan start cmd success");
        if (task->lanService_) task->transmissionWithProgress(*task->lanService_, 0);
      },
      [weak](const VanyxError& error) {
        vanyxsdk_onLiveTask<VanyxOTATaskLocalLAN>(weak, [error](VanyxOTATaskLocalLAN& task) {
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] lan start cmd fail.({})", error.code);
          if (error.domain == kVanyxLanFirmwareServiceErrorDomain && error.code == VanyxLanFirmwareServiceErrorFileMD5) {
            return task._callback(false, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorFileMD5Mismatch));
          }
          task._callback(false, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSendPackageFail, error.message));
        });
      });
}

void VanyxOTATaskLocalLAN::transmissionWithProgress(VanyxLanFirmwareService& /*service*/, double progress) {
  if (isStopped() || isEnded()) return;
  const int64_t p = static_cast<int64_t>(std::trunc(progress));
  if (p <= status()->progress) return;  // repeated or falling values are dropped
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusUpgrading;
  status()->progress = p;
  if (event()) event()->progress = p;
  if (auto listener = listner()) listener->VanyxOTATaskProgressChanged(*this, p);
}

void VanyxOTATaskLocalLAN::serviceDidFinishedTransmission(VanyxLanFirmwareService& /*service*/,
                                                          const std::string& /*devId*/) {
  if (isStopped() || isEnded()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] lan ota success.({})", devId());
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusSuccess;
  status()->progress = 100;
  _callback(true, std::nullopt);
}

void VanyxOTATaskLocalLAN::serviceDidFailure(VanyxLanFirmwareService& /*service*/, const std::string& /*devId*/,
                                             const VanyxError& error) {
  if (isStopped() || isEnded()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] lan ota fail.({} {})", devId(), error.code);
  status()->upgradeStatus = VanyxFirmwareUpgradeStatusFailure;
  _callback(false, vanyxsdk_OTAErrorWithCode(otaCodeOfServiceError(error), error.message));
}

}  // namespace vanyx
