// VanyxFirmwareService: the one client of the firmware cloud APIs. It keeps no state of its own; each caller
// makes its own instance, and cancel() ends that instance's calls in flight (each with its failure block).
// Every operation completes exactly once: a cloud failure reaches the failure block unchanged, a success
// block gets the mapped answer, and a call whose arguments a guard refuses sends nothing and fails at once
// (on the caller's thread) with 1501 "invalid params". Cloud answers arrive on the main queue. Either block
// may be empty.
//
// The three confirms that carry a trace first post the confirm analytics event under a fresh id and send the
// MD5 of that id as "ctId" (with "bizDM" "device_ota") in the query data, so that the call and the event can
// be matched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"
#include "device/device_firmware_requests.h"
#include "ota/firmware_answers.h"

namespace vanyx {

// The analytics event of a confirm.
inline constexpr std::string_view kVanyxOTAConfirmEvent = "95ea1e3d91c087ed372f8019289447b7";

using VanyxFirmwareSuccess = std::function<void(const VanyxFirmwareUpgradeModelPtr&)>;
// Whether a signal limit applies to the device's update, and the limit (RSSI, dBm).
using VanyxRSSILimitSuccess = std::function<void(bool supported, int64_t value)>;

class VanyxFirmwareService : public VanyxSmartRequest,
                             public VanyxDeviceFirmwareRequests,
                             public std::enable_shared_from_this<VanyxFirmwareService> {
 public:
  // --- Lookups --------------------------------------------------------------------------------------------
  // "s.m.upgrade.info" 1.0 with "gwId" and "devId": one record (none when the answer is not a dictionary).
  void checkFirmwareUpgradeInfo(const std::string& gwId, const std::string& devId, VanyxFirmwareSuccess success,
                                VanyxFailureError failure);
  // "s.m.upgrade.info" 2.0 with "gwId", "devId" and "productKey" (the cached device's product id): the
  // records of the answer's "dev" and "gw" (none when missing).
  void checkFirmwareUpgradeInfoV2(const std::string& gwId, const std::string& devId, VanyxFirmwarePairSuccess success,
                                  VanyxFailureError failure);
  // By the model: 3006 without device id; the second-generation lookup (device id as both ids) for a model
  // marked new firmware, else the first (gateway none).
  void checkFirmwareUpgradeInfo(const VanyxSmartDeviceModel& model, VanyxFirmwarePairSuccess success,
                                VanyxFailureError failure) override;
  // "vanyx.m.device.upgrade.info" 1.2: the device's firmware list.
  void checkNewFirmwareUpgradeInfo(const std::string& devId, VanyxFirmwareListSuccess success,
                                   VanyxFailureError failure) override;
  // "m.vanyx.firmware.upgrade.info.get" 1.0: the normal firmware list.
  void _checkNormalUpgradeWithDevId(const std::string& devId, VanyxFirmwareListSuccess success,
                                    VanyxFailureError failure);
  // "m.vanyx.device.product.check.for.updates" 1.0: the product updates, each with upgradeMode 1.
  void _checkPidUpgradeWithDevId(const std::string& devId, VanyxFirmwareListSuccess success, VanyxFailureError failure);
  // The normal list, with a type-1 firmware of a device in its boot-update state marked upgradeType 2; when
  // no firmware of it has an update available (status 1), the product updates are added. A failed product
  // lookup still succeeds with the normal list. 1501 for an empty device id.
  void checkNormalAndPidVersionWithDevId(const std::string& devId, VanyxFirmwareListSuccess success,
                                         VanyxFailureError failure);
  // "vanyx.m.local.device.upgrade.info" 1.0 with the types and versions texts (comma-separated, as the device
  // reported them): the list (empty when the answer is not a list). 1501 when any text is empty.
  void checkLocalDeviceUpgradeInfo(const std::string& devId, const std::string& types, const std::string& versions,
                                   VanyxFirmwareListSuccess success, VanyxFailureError failure);
  // "vanyx.m.device.upgrade.rssi.info.query" 1.1. 1501 for an empty device id.
  void getRSSILimitWithDevId(const std::string& devId, VanyxRSSILimitSuccess success, VanyxFailureError failure);
  // "vanyx.m.device.upgrade.process.info" 1.1 with "devId" and "type": the kept progress. 1501 for an empty
  // device id.
  void getUpgradeProgressWithDevId(const std::string& devId, int64_t firmwareType, VanyxSuccessInt success,
                                   VanyxFailureError failure);
  // "m.vanyx.ota.firmware.info.get" 1.0.
  void memberCheckFirmwareStatusWithDevId(const std::string& devId, VanyxMemberCheckFirmwareSuccess success,
                                          VanyxFailureError failure) override;
  // "vanyx.m.device.upgrade.auto.switch.get" 1.0 and ".save" 1.0 with "value": the raw answer. 1501 for an
  // empty device id.
  void getAutoUpgradeSwitchInfoWithDeviceId(const std::string& devId, VanyxSuccessID success,
                                            VanyxFailureError failure) override;
  void saveUpgradeInfoWithDeviceId(const std::string& devId, int64_t autoSwitchValue, VanyxSuccessID success,
                                   VanyxFailureError failure) override;

  // --- Confirms and cancels -------------------------------------------------------------------------------
  // "s.m.upgrade.confirm" 1.0 with both ids (trace "v1", event for the device id, type -1).
  void firmwareUpgradeConfirm(const std::string& gwId, const std::string& devId, VanyxSuccessID success,
                              VanyxFailureError failure);
  // "s.m.upgrade.confirm" 3.0 with "gwId", and "devId" only when it is not empty (trace "v2", event for the
  // gateway id, type -1).
  void firmwareUpgradeConfirmV2(const std::string& gwId, const std::string& devId, VanyxSuccessID success,
                                VanyxFailureError failure);
  // By the model: the second-generation confirm for a model marked new firmware (device id as gateway id; as
  // device id only for a type other than 0), else the first with the device id as both ids.
  void firmwareUpgradeConfirm(const VanyxSmartDeviceModel& model, int64_t type, VanyxSuccessID success,
                              VanyxFailureError failure) override;
  // "vanyx.m.device.upgrade.confirm" 3.0 with "type" and "devId" (trace "v3", event with the type).
  void newFirmwareUpgradeConfirm(const std::string& devId, int64_t type, VanyxSuccessID success,
                                 VanyxFailureError failure) override;
  // "m.vanyx.firmware.upgrade.confirm" 1.0 with "devId" and "types" joined with ",". 1501 for an empty
  // device id or type list.
  void confirmNormalUpdateInQueueWithDevId(const std::string& devId, const std::vector<int64_t>& types,
                                           VanyxSuccessID success, VanyxFailureError failure);
  // "vanyx.m.device.product.upgrade.confirm" 1.0 with "devId" and "version": the answer as an integer. 1501
  // for an empty device id or version.
  void confirmPidUpdateWithDevId(const std::string& devId, const std::string& version, VanyxSuccessInt success,
                                 VanyxFailureError failure);
  // "vanyx.m.device.upgrade.cancel" 1.0 with "devId" and "type". 1501 for an empty device id.
  void cancelUpgradeFirmwareWithDeviceId(const std::string& devId, int64_t type, VanyxSuccessID success,
                                         VanyxFailureError failure) override;
  // "m.vanyx.firmware.upgrade.cancel" 1.0 with "devId". 1501 for an empty device id.
  void cancelUpgradeWithDevId(const std::string& devId, VanyxSuccessID success, VanyxFailureError failure);

  // --- Reports --------------------------------------------------------------------------------------------
  // "vanyx.m.device.version.update" 4.1 with "type", "devId" and "softVer".
  void updateDeviceVersion(const std::string& version, int64_t type, const std::string& devId, VanyxSuccessID success,
                           VanyxFailureError failure) override;
  // "vanyx.m.device.version.update" 4.2 with "devId", "channel" and "version"; 1501 (logged) for an empty
  // device id or version or channel 0.
  void reportBleUpdateDeviceVersionWithDevId(const std::string& devId, int64_t channel, const std::string& version,
                                             VanyxSuccessID success, VanyxFailureError failure) override;
  // "vanyx.m.device.upgrade.status.update" 1.0 with "devId", "channel" and "upgradeStatus".
  void reportBleFirmwareUpdateDeviceStatusWithDevId(const std::string& devId, int64_t channel, uint64_t upgradeStatus,
                                                    VanyxSuccessID success, VanyxFailureError failure) override;
  // "vanyx.m.device.upgrade.progress.report" 1.0 with "devId", "channel" and "progress".
  void reportBleUpdateDeviceProgressWithDevId(const std::string& devId, int64_t channel, int64_t progress,
                                              VanyxSuccessID success, VanyxFailureError failure) override;
  // updateDeviceVersion with the channel as type.
  void reportMeshUpdateDeviceVersionWithDevId(const std::string& devId, int64_t channel, const std::string& version,
                                              VanyxSuccessID success, VanyxFailureError failure) override;
  // "vanyx.m.device.versions.update" under `apiVer` with "devId" and "versions".
  void reportBleDeviceAllVersionsWithDevId(const std::string& devId, const Value& versions, const std::string& apiVer,
                                           VanyxSuccessID success, VanyxFailureError failure) override;

  void cancel() override { VanyxSmartRequest::cancel(); }
};

}  // namespace vanyx
