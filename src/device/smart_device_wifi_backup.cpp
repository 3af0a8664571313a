// Wi-Fi backup operations of VanyxSmartDevice: they take the device id (and the local key where a password
// is sealed) from the cached record and hand the exchange to VanyxAlternateNetworkService.
#include "device/alternate_network_service.h"
#include "device/smart_device.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/host_completion.h"

namespace vanyx {
namespace {

// The cached record's local key, or the error that ends the operation before anything is sent.
std::optional<VanyxError> wifiBackupKeyOrError(const std::shared_ptr<VanyxSmartDeviceModel>& model, bool needsKey,
                                               std::string& localKey) {
  if (!model) return vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error");
  localKey = model->localKey();
  if (needsKey && localKey.empty()) return vanyxDeviceCoreError(VanyxDeviceCoreErrorNoLocalKey, "system_error");
  return std::nullopt;
}

// Runs `send` with the local key, or fails as above.
template <class Send>
void withWifiBackupDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model, bool needsKey,
                          const VanyxFailureError& failure, Send&& send) {
  std::string localKey;
  if (auto error = wifiBackupKeyOrError(model, needsKey, localKey)) {
    if (failure) failure(*error);
    return;
  }
  send(VanyxAlternateNetworkService::sharedInstance(), localKey);
}

}  // namespace

void VanyxSmartDevice::getCurrentWifiInfoWithSuccess(VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withWifiBackupDevice(deviceModel(), false, failure, [&](auto& service, const std::string&) {
    service.getWifiInfoWithDeviceId(devId_, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::getBackupWifiListWithSuccess(VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withWifiBackupDevice(deviceModel(), false, failure, [&](auto& service, const std::string&) {
    service.getAlternateWifiInfoWithDeviceId(devId_, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::setBackupWifiList(const std::vector<VanyxSmartBackupWifiModel>& list, VanyxSuccessDict success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withWifiBackupDevice(deviceModel(), true, failure, [&](auto& service, const std::string& localKey) {
    service.setAlternateWifiListWithDevId(devId_, localKey, list, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::switchToBackupWifiWithHash(const std::string& hash, VanyxSuccessDict success,
                                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withWifiBackupDevice(deviceModel(), false, failure, [&](auto& service, const std::string&) {
    service.switchToAlternateWifiWithDevId(devId_, hash, std::move(success), std::move(failure));
  });
}

void VanyxSmartDevice::switchToBackupWifiWithSSID(const std::string& ssid, const std::string& password,
                                                  VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  withWifiBackupDevice(deviceModel(), true, failure, [&](auto& service, const std::string& localKey) {
    service.switchToAlternateWifiWithDevId(devId_, localKey, ssid, password, std::move(success), std::move(failure));
  });
}

}  // namespace vanyx
