#include "ota/smart_device_ota.h"

#include <utility>

#include "device_model/records/device_model.h"
#include "foundation/value_convert.h"
#include "ota/firmware_service.h"
#include "ota/lan_firmware_service.h"

namespace vanyx {

namespace {

constexpr const char* kLanFirmwareServiceAttachment = "ota.lanFirmwareService";

}  // namespace

void checkFirmwareUpgrade(VanyxSmartDevice& device, VanyxFirmwareListSuccess success, VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  VanyxOTACenter::sharedInstance().checkFirmware(device.devId(), Value(), std::move(success), std::move(failure));
}

void checkFirmwareUpgradeWithExtraInfo(VanyxSmartDevice& device, const Value& extraInfo,
                                       VanyxFirmwareListSuccess success, VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  VanyxOTACenter::sharedInstance().checkFirmware(device.devId(), extraInfo, std::move(success), std::move(failure));
}

void startFirmwareUpgrade(VanyxSmartDevice& device, VanyxFirmwareUpgradeModelList firmwares) {
  if (device.refusedAfterSessionEnd(nullptr)) return;
  VanyxOTACenter::sharedInstance().startFirmwareUpdate(device.devId(), std::move(firmwares));
}

void confirmWarningUpgradeTask(VanyxSmartDevice& device, bool isContinue) {
  if (device.refusedAfterSessionEnd(nullptr)) return;
  VanyxOTACenter::sharedInstance().confirmWarningUpgradeTask(device.devId(), isContinue);
}

void cancelFirmwareUpgrade(VanyxSmartDevice& device, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  VanyxOTACenter::sharedInstance().cancelFirmwareUpdate(device.devId(), std::move(success), std::move(failure));
}

void getFirmwareUpgradingStatus(VanyxSmartDevice& device, VanyxFirmwareStatusSuccess success,
                                VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  VanyxOTACenter::sharedInstance().getFirmwareUpdatingStatus(device.devId(), std::move(success), std::move(failure));
}

VanyxFirmwareUpgradeModelList vanyxsdk_localFirmwareInfoFromAnswer(const Value& answer) {
  VanyxFirmwareUpgradeModelList out;
  if (!answer.is_object()) return out;
  for (const auto& [typeKey, versionKey] : {std::pair{"options_otaChannel", "softVer"},
                                            std::pair{"modules_otaChannel", "modules_softVer"}}) {
    if (!answer.contains(typeKey) || !answer.contains(versionKey)) continue;
    auto record = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
    record->setType(vanyxsdk_toInt(answer[typeKey]));
    record->setCurrentVersion(vanyxsdk_toString(answer[versionKey]));
    out.push_back(std::move(record));
  }
  return out;
}

void getDeviceLocalFirmwareInfo(VanyxSmartDevice& device, VanyxFirmwareListSuccess success,
                                VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  _lanFirmwareService(device)->queryDeviceInfoWithDevId(
      device.devId(),
      [success = std::move(success)](const Value& answer) {
        if (success) success(vanyxsdk_localFirmwareInfoFromAnswer(answer));
      },
      std::move(failure));
}

bool isSupportCheckFirmware(const VanyxSmartDevice& device) {
  auto model = device.deviceModel();
  if (!model) return false;
  const Value modes = model->otaUpgradeModes();
  return (modes.is_array() && !modes.empty()) || model->supportAuto();
}

void memberCheckFirmwareStatus(VanyxSmartDevice& device, VanyxMemberCheckFirmwareSuccess success,
                               VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  auto service = std::make_shared<VanyxFirmwareService>();
  // A service of its own for the call, kept until the call ends (and then let go: no cycle through it).
  auto keep = std::make_shared<std::shared_ptr<VanyxFirmwareService>>(service);
  service->memberCheckFirmwareStatusWithDevId(
      device.devId(),
      [keep, success](const VanyxMemberCheckFirmwareInfoList& list) {
        if (success) success(list);
        keep->reset();
      },
      [keep, failure](const VanyxError& error) {
        if (failure) failure(error);
        keep->reset();
      });
}

std::shared_ptr<VanyxLanFirmwareService> _lanFirmwareService(VanyxSmartDevice& device) {
  auto kept = std::static_pointer_cast<VanyxLanFirmwareService>(device.attachment(kLanFirmwareServiceAttachment));
  if (kept) return kept;
  auto service = VanyxLanFirmwareService::create();
  device.setAttachment(kLanFirmwareServiceAttachment, service);
  return service;
}

}  // namespace vanyx
