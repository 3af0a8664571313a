// The firmware status and progress notifications of VanyxSmartDevice, turned into delegate calls.
#include "device_model/device_errors.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/localization.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

std::string firmwareText(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : vanyxsdk_toString(*it);
}

bool firmwareHas(const Value& dict, const char* key) { return dict.is_object() && dict.contains(key); }

int64_t integer(const Value& dict, const char* key) {
  if (!dict.is_object()) return 0;
  auto it = dict.find(key);
  return it == dict.end() ? 0 : vanyxsdk_toInt(*it);
}

}  // namespace

std::string vanyxsdk_otaErrorMsgWithCode(int64_t code) {
  switch (code) {
    case VanyxOTAErrorAllVersionsLatest:
      return "all versions are lateset";
    case VanyxOTAErrorCheckNoFirmware:
      return "check no firmware";
    case VanyxOTAErrorOnlyOneDevice:
      return "only one device can upgrade same time";
    case VanyxOTAErrorDownloadFail:
      return "download fail";
    case VanyxOTAErrorSignalLimitFetchFail:
      return "fetch if device need check signal limit fail";
    case VanyxOTAErrorSignalBelowLimit:
      return "device's signal not conform to limit";
    case VanyxOTAErrorLinkFail:
      return "link to device failed";
    case VanyxOTAErrorSwitchBleSubDeviceTimeout:
      return "switch ble sub device time out";
    case VanyxOTAErrorFileMD5Mismatch:
      return "download success but check file md5 fail";
    case VanyxOTAErrorSendPackageFail:
      return "send upgrade package fail";
    case VanyxOTAErrorDeviceOffline:
      return "device is offline";
    case VanyxOTAErrorPreVerifyFail:
      return "device pre verify fail";
    case VanyxOTAErrorBluetoothOff:
      return "bluetooth not open";
    case VanyxOTAErrorSystem:
      return "ota system error";
    default:
      return {};
  }
}

VanyxError vanyxsdk_OTAErrorWithCode(int64_t code, std::string_view message, std::string_view reason) {
  Value info;  // null: no user information
  if (!message.empty()) info[std::string(kVanyxErrorDescriptionKey)] = std::string(message);
  if (!reason.empty()) info[std::string(kVanyxErrorFailureReasonKey)] = std::string(reason);
  return VanyxError(std::string(kVanyxOTAErrorDomain), code, std::string(message), std::move(info));
}

VanyxError vanyxsdk_OTAErrorWithCode(int64_t code, std::string_view message) {
  return vanyxsdk_OTAErrorWithCode(code, message, {});
}

VanyxError vanyxsdk_OTADefaultErrorWithCode(int64_t code) {
  std::string message = vanyxsdk_otaErrorMsgWithCode(code);
  Value info{{std::string(kVanyxErrorDescriptionKey), message}};
  return VanyxError(std::string(kVanyxOTAErrorDomain), code, std::move(message), std::move(info));
}

void VanyxSmartDevice::handleFirmwareUpgradeChange(const Notification& n) {
  const Value& info = n.userInfo;
  const std::string gwId = firmwareText(info, "gwId");
  const std::string devId = firmwareText(info, "devId");
  auto model = deviceModel();
  // "devId" when given (also for a sub-device), else "gwId".
  if ((devId.empty() ? gwId : devId) != devId_) return;

  VanyxSmartFirmwareUpgradeStatusModel status;
  status.statusText = firmwareText(info, "statusText");
  status.statusTitle = firmwareText(info, "statusTitle");
  status.upgradeMode = static_cast<uint64_t>(integer(info, "upgradeMode"));
  status.groupId = integer(info, "groupId");
  status.type = firmwareHas(info, "firmwareType") ? integer(info, "firmwareType") : 0;
  if (firmwareHas(info, "type")) {
    const int64_t t = integer(info, "type");
    status.type = t == 1 ? 0 : t == 2 ? 9 : t;
  }
  status.upgradeStatus = static_cast<uint64_t>(integer(info, "status"));
  status.remainTime = firmwareHas(info, "remainTime") ? integer(info, "remainTime") : 0;

  auto d = delegate();
  if (status.groupId >= 1) {
    VanyxSmartFirmwareUpgradeStatusModel group;
    group.upgradeStatus = status.upgradeStatus;
    group.type = status.type;
    group.statusText = status.statusText;
    group.statusTitle = status.statusTitle;
    group.groupId = status.groupId;
    group.progress = -1;
    if (d) d->groupOTAStatusModel(*this, group);
    return;
  }
  if (d) d->firmwareUpgradeStatusModel(*this, status);

  VanyxSmartFirmwareUpgradeStatusModel changed = status;
  switch (status.upgradeStatus) {
    case 2:
      changed.progress = status.upgradeMode == 1 ? 90 : -1;
      break;
    case 3:
      changed.progress = 100;
      break;
    case 4:
      changed.error =
          vanyxsdk_OTAErrorWithCode(VanyxOTAErrorCloudStatus, status.statusText.empty() ? "OTA Fail" : status.statusText);
      break;
    case 7:
      changed.error =
          vanyxsdk_OTAErrorWithCode(VanyxOTAErrorCloudStatus, status.statusText.empty() ? "OTA Timeout" : status.statusText);
      break;
    default:
      changed.progress = 0;
      break;
  }
  if (d) d->otaUpdateStatusChanged(*this, changed);
  if (status.upgradeMode == 1) return;

  if (d) d->upgradeStatus(*this, status.type, status.upgradeStatus);
  switch (status.upgradeStatus) {
    case 4:
      if (model) model->setUpgrading(false);
      if (d) d->deviceFirmwareUpgradeFailure(*this, status.type);
      break;
    case 3:
      if (model) model->setUpgrading(false);
      if (d) d->deviceFirmwareUpgradeSuccess(*this, status.type);
      break;
    case 2:
      if (model) model->setUpgrading(true);
      if (d) d->deviceFirmwareUpgrading(*this, status.type);
      break;
    default:
      break;
  }
}

void VanyxSmartDevice::handleFirmwareUpgradeProgress(const Notification& n) {
  const Value& info = n.object;
  const std::string gwId = firmwareText(info, "gwId");
  const std::string devId = firmwareText(info, "devId");
  auto model = deviceModel();
  const bool sub = model && !model->parentId().empty() && !devId.empty();
  if ((sub ? devId : gwId) != devId_) return;

  const double progress = info.is_object() ? vanyxsdk_toDouble(info.value("progress", Value())) : 0;
  int64_t type = 0;
  if (firmwareHas(info, "firmwareType")) {
    type = integer(info, "firmwareType");
  } else if (!devId.empty() && !gwId.empty()) {
    type = 9;
  }
  const int64_t gid = integer(info, "gid");
  auto d = delegate();
  if (!d) return;
  if (gid >= 1) {
    d->groupOTAId(*this, gid, type, progress);
    return;
  }
  VanyxSmartFirmwareUpgradeStatusModel status;
  status.upgradeStatus = 2;
  status.type = type;
  status.upgradeMode = static_cast<uint64_t>(integer(info, "upgradeMode"));
  status.progress = static_cast<int64_t>(progress);
  status.remainTime = firmwareHas(info, "remainTime") ? integer(info, "remainTime") : 0;
  d->otaUpdateStatusChanged(*this, status);
  d->firmwareUpgradeProgress(*this, type, progress);
}

}  // namespace vanyx
