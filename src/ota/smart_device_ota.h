// The firmware operations of a device object: each names the device by its id and hands the work to the
// update centre, the firmware cloud service or the device's own LAN firmware service. A running update's
// progress reaches the app as the device delegate's otaUpdateStatusChanged. An object of an ended session
// is refused as its own methods refuse it (3006, nothing sent); a call without a failure block then does
// nothing.
#pragma once

#include <memory>

#include "device/device_firmware_requests.h"
#include "device/smart_device.h"
#include "ota/ota_center.h"

namespace vanyx {

class VanyxLanFirmwareService;

// The lookup without, or with, the extra information ("types" and "versions" for a directly connected device).
void checkFirmwareUpgrade(VanyxSmartDevice& device, VanyxFirmwareListSuccess success, VanyxFailureError failure);
void checkFirmwareUpgradeWithExtraInfo(VanyxSmartDevice& device, const Value& extraInfo,
                                       VanyxFirmwareListSuccess success, VanyxFailureError failure);
// The outcome comes only through the delegate.
void startFirmwareUpgrade(VanyxSmartDevice& device, VanyxFirmwareUpgradeModelList firmwares);
void confirmWarningUpgradeTask(VanyxSmartDevice& device, bool isContinue);
void cancelFirmwareUpgrade(VanyxSmartDevice& device, VanyxSuccessHandler success, VanyxFailureError failure);
void getFirmwareUpgradingStatus(VanyxSmartDevice& device, VanyxFirmwareStatusSuccess success,
                                VanyxFailureError failure);
// Asks the device over the LAN (command 22) and answers a record per pair the answer holds:
// ("options_otaChannel", "softVer") and ("modules_otaChannel", "modules_softVer"), type and current version.
void getDeviceLocalFirmwareInfo(VanyxSmartDevice& device, VanyxFirmwareListSuccess success,
                                VanyxFailureError failure);
// The records of those pairs in an answer (none, one or two).
VanyxFirmwareUpgradeModelList vanyxsdk_localFirmwareInfoFromAnswer(const Value& answer);
// Whether the device lists update modes or supports automatic updates.
bool isSupportCheckFirmware(const VanyxSmartDevice& device);
void memberCheckFirmwareStatus(VanyxSmartDevice& device, VanyxMemberCheckFirmwareSuccess success,
                               VanyxFailureError failure);
// The device object's own LAN firmware service, made on first use and kept with the object.
std::shared_ptr<VanyxLanFirmwareService> _lanFirmwareService(VanyxSmartDevice& device);

}  // namespace vanyx
