// Firmware operations of VanyxSmartDevice: upgrade information, confirmation, cancellation, version report and
// the automatic-upgrade switch. The device object only picks the legacy or the current road and forwards to
// the firmware service of the update centre.
#include "device/device_channels.h"
#include "device/device_firmware_requests.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_module_model.h"
#include "foundation/host_completion.h"
#include "foundation/never_destroyed.h"

namespace vanyx {
namespace {

// The legacy road: no component version, a capability set of exactly 1 (Wi-Fi only) and a device that is its
// own channel node.
bool takesLegacyFirmwareRoad(const VanyxSmartDeviceModel& model, const std::string& cadv) {
  auto plan = model.communication();
  const std::string node = plan ? plan->communicationNode() : std::string();
  return cadv.empty() && model.capability() == 1 && model.devId() == node;
}

std::string wifiModuleCadv(const VanyxSmartDeviceModel& model) {
  auto modules = model.moduleMap();
  auto wifi = modules ? modules->wifi() : nullptr;
  return wifi ? wifi->cadv() : std::string();
}

// Runs `call` with the service, or fails with 1501 while the update centre installed none.
template <class Call>
void withFirmwareService(const std::shared_ptr<VanyxDeviceFirmwareRequests>& service, const VanyxFailureError& failure,
                         Call&& call) {
  if (!service) {
    if (failure) failure(device_channels::missingService("firmware service unavailable"));
    return;
  }
  call(*service);
}

}  // namespace

std::function<std::shared_ptr<VanyxDeviceFirmwareRequests>()>& vanyxDeviceFirmwareServiceFactory() {
  static NeverDestroyed<std::function<std::shared_ptr<VanyxDeviceFirmwareRequests>()>> factory;
  return *factory;
}

std::shared_ptr<VanyxDeviceFirmwareRequests> VanyxSmartDevice::firmwareService() {
  if (!firmwareService_) {
    auto& make = vanyxDeviceFirmwareServiceFactory();
    if (make) firmwareService_ = make();
  }
  return firmwareService_;
}

void VanyxSmartDevice::cancelFirmwareRequest() {
  if (firmwareService_) firmwareService_->cancel();
  firmwareService_.reset();
}

void VanyxSmartDevice::getFirmwareUpgradeInfo(VanyxFirmwareListSuccess success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withFirmwareService(firmwareService(), failure, [&](VanyxDeviceFirmwareRequests& service) {
    auto model = deviceModel();
    if (!model || !takesLegacyFirmwareRoad(*model, model->cadv())) {
      service.checkNewFirmwareUpgradeInfo(devId_, std::move(success), std::move(failure));
      return;
    }
    service.checkFirmwareUpgradeInfo(
        *model,
        [success](const VanyxFirmwareUpgradeModelPtr& device, const VanyxFirmwareUpgradeModelPtr& gateway) {
          VanyxFirmwareUpgradeModelList list;
          if (device) list.push_back(device);
          if (gateway) list.push_back(gateway);
          if (success) success(list);
        },
        std::move(failure));
  });
}

void VanyxSmartDevice::upgradeFirmware(int64_t type, VanyxSuccessID success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withFirmwareService(firmwareService(), failure, [&](VanyxDeviceFirmwareRequests& service) {
    auto model = deviceModel();
    if (model && takesLegacyFirmwareRoad(*model, wifiModuleCadv(*model))) {
      service.firmwareUpgradeConfirm(*model, type, std::move(success), std::move(failure));
    } else {
      service.newFirmwareUpgradeConfirm(devId_, type, std::move(success), std::move(failure));
    }
  });
}

void VanyxSmartDevice::cancelUpgradeFirmware(int64_t type, VanyxSuccessID success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withFirmwareService(firmwareService(), failure, [&](VanyxDeviceFirmwareRequests& service) {
    service.cancelUpgradeFirmwareWithDeviceId(devId_, type, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::updateDeviceVersion(const std::string& version, int64_t type, VanyxSuccessID success,
                                           VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withFirmwareService(firmwareService(), failure, [&](VanyxDeviceFirmwareRequests& service) {
    service.updateDeviceVersion(version, type, devId_, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::getAutoUpgradeSwitchInfoWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withFirmwareService(firmwareService(), failure, [&](VanyxDeviceFirmwareRequests& service) {
    service.getAutoUpgradeSwitchInfoWithDeviceId(devId_, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::saveUpgradeInfoWithSwitchValue(int64_t value, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withFirmwareService(firmwareService(), failure, [&](VanyxDeviceFirmwareRequests& service) {
    service.saveUpgradeInfoWithDeviceId(devId_, value, std::move(success), std::move(failure));
  });
}

}  // namespace vanyx
