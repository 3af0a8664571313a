#include "ota/firmware_service.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"

namespace vanyx {
namespace {

// A call without device id sends nothing; it still completes, as the other parameter guards do.
void failInvalidFirmwareParams(const VanyxFailureError& failure) {
  if (failure) failure(vanyxsdk_errorWithErrorCode(1501, "invalid params"));
}

}  // namespace

void VanyxFirmwareService::checkFirmwareUpgradeInfo(const std::string& gwId, const std::string& devId,
                                                    std::function<void(const VanyxFirmwareUpgradeModelPtr&)> success,
                                                    VanyxFailureError failure) {
  requestWithApiName(
      "s.m.upgrade.info", Value{{"gwId", gwId}, {"devId", devId}}, "1.0",
      [success](const Value& result) {
        if (success) success(VanyxSmartFirmwareUpgradeModel::modelWithJSON(result));
      },
      std::move(failure));
}

void VanyxFirmwareService::checkFirmwareUpgradeInfoV2(const std::string& gwId, const std::string& devId,
                                                      VanyxFirmwarePairSuccess success, VanyxFailureError failure) {
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  requestWithApiName(
      "s.m.upgrade.info",
      Value{{"gwId", gwId}, {"devId", devId}, {"productKey", cached ? cached->productId() : std::string()}}, "2.0",
      [success](const Value& result) {
        auto part = [&result](const char* key) {
          return result.is_object() && result.contains(key) ? VanyxSmartFirmwareUpgradeModel::modelWithJSON(result[key])
                                                           : nullptr;
        };
        if (success) success(part("dev"), part("gw"));
      },
      std::move(failure));
}

void VanyxFirmwareService::firmwareUpgradeConfirm(const std::string& gwId, const std::string& devId,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("s.m.upgrade.confirm", Value{{"gwId", gwId}, {"devId", devId}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxFirmwareService::firmwareUpgradeConfirmV2(const std::string& gwId, const std::string& devId,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"gwId", gwId}};
  if (!devId.empty()) post["devId"] = devId;
  requestWithApiName("s.m.upgrade.confirm", post, "3.0", std::move(success), std::move(failure));
}

void VanyxFirmwareService::checkFirmwareUpgradeInfo(const VanyxSmartDeviceModel& model,
                                                    VanyxFirmwarePairSuccess success, VanyxFailureError failure) {
  const std::string devId = model.devId();
  if (devId.empty()) {
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  if (model.isNewFirmware()) {
    checkFirmwareUpgradeInfoV2(devId, devId, std::move(success), std::move(failure));
    return;
  }
  checkFirmwareUpgradeInfo(
      devId, devId,
      [success](const VanyxFirmwareUpgradeModelPtr& device) {
        if (success) success(device, nullptr);
      },
      std::move(failure));
}

void VanyxFirmwareService::checkNewFirmwareUpgradeInfo(const std::string& devId, VanyxFirmwareListSuccess success,
                                                       VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.device.upgrade.info", Value{{"devId", devId}}, "1.2",
      [success](const Value& result) {
        if (success) success(vanyxFirmwareUpgradeModelsFromJSON(result));
      },
      std::move(failure));
}

void VanyxFirmwareService::firmwareUpgradeConfirm(const VanyxSmartDeviceModel& model, int64_t type,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  const std::string devId = model.devId();
  if (model.isNewFirmware()) {
    // A type-0 firmware (the main module) is confirmed for the gateway as a whole.
    firmwareUpgradeConfirmV2(devId, type == 0 ? std::string() : devId, std::move(success), std::move(failure));
    return;
  }
  firmwareUpgradeConfirm(devId, devId, std::move(success), std::move(failure));
}

void VanyxFirmwareService::newFirmwareUpgradeConfirm(const std::string& devId, int64_t type, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.upgrade.confirm", Value{{"type", type}, {"devId", devId}}, "3.0",
                     std::move(success), std::move(failure));
}

void VanyxFirmwareService::cancelUpgradeFirmwareWithDeviceId(const std::string& devId, int64_t type,
                                                             VanyxSuccessID success, VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName("vanyx.m.device.upgrade.cancel", Value{{"devId", devId}, {"type", type}}, "1.0",
                     std::move(success), std::move(failure));
}

void VanyxFirmwareService::updateDeviceVersion(const std::string& version, int64_t type, const std::string& devId,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.version.update", Value{{"type", type}, {"devId", devId}, {"softVer", version}},
                     "4.1", std::move(success), std::move(failure));
}

void VanyxFirmwareService::getAutoUpgradeSwitchInfoWithDeviceId(const std::string& devId, VanyxSuccessID success,
                                                                VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName("vanyx.m.device.upgrade.auto.switch.get", Value{{"devId", devId}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxFirmwareService::saveUpgradeInfoWithDeviceId(const std::string& devId, int64_t autoSwitchValue,
                                                       VanyxSuccessID success, VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName("vanyx.m.device.upgrade.auto.switch.save", Value{{"devId", devId}, {"value", autoSwitchValue}},
                     "1.0", std::move(success), std::move(failure));
}

}  // namespace vanyx
