// The firmware cloud requests the device object forwards to. The firmware update centre implements them
// (VanyxFirmwareService) and installs a factory at start-up; the device object makes one with it on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/firmware_upgrade_model.h"
#include "device/member_check_firmware_info.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// The device's and the gateway's firmware (either may be none).
using VanyxFirmwarePairSuccess =
    std::function<void(const VanyxFirmwareUpgradeModelPtr& device, const VanyxFirmwareUpgradeModelPtr& gateway)>;
using VanyxFirmwareListSuccess = std::function<void(const VanyxFirmwareUpgradeModelList& list)>;
using VanyxMemberCheckFirmwareSuccess = std::function<void(const VanyxMemberCheckFirmwareInfoList& list)>;

class VanyxDeviceFirmwareRequests {
 public:
  virtual ~VanyxDeviceFirmwareRequests() = default;
  // Legacy lookup by device model: 3006 without device id; "s.m.upgrade.info" 2.0 (device and gateway) for
  // a model marked new firmware, else 1.0 (one record, gateway none).
  virtual void checkFirmwareUpgradeInfo(const VanyxSmartDeviceModel& model, VanyxFirmwarePairSuccess success,
                                        VanyxFailureError failure) = 0;
  virtual void checkNewFirmwareUpgradeInfo(const std::string& devId, VanyxFirmwareListSuccess success,
                                           VanyxFailureError failure) = 0;
  // Legacy confirm by device model ("s.m.upgrade.confirm" 3.0 for new firmware, else 1.0).
  virtual void firmwareUpgradeConfirm(const VanyxSmartDeviceModel& model, int64_t type, VanyxSuccessID success,
                                      VanyxFailureError failure) = 0;
  virtual void newFirmwareUpgradeConfirm(const std::string& devId, int64_t type, VanyxSuccessID success,
                                         VanyxFailureError failure) = 0;
  virtual void cancelUpgradeFirmwareWithDeviceId(const std::string& devId, int64_t type, VanyxSuccessID success,
                                                 VanyxFailureError failure) = 0;
  virtual void updateDeviceVersion(const std::string& version, int64_t type, const std::string& devId,
                                   VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void getAutoUpgradeSwitchInfoWithDeviceId(const std::string& devId, VanyxSuccessID success,
                                                    VanyxFailureError failure) = 0;
  virtual void saveUpgradeInfoWithDeviceId(const std::string& devId, int64_t autoSwitchValue,
                                           VanyxSuccessID success, VanyxFailureError failure) = 0;
  // Cancels every request of this object still in flight; each ends with its failure block.
  virtual void cancel() = 0;

  // The reports of the BLE and mesh kits and the member check. Each hands the cloud's outcome to one of its
  // blocks (either may be empty). The defaults here fail with 1501 "firmware service unavailable", as a
  // device object without a service does.
  //
  // The device's upgrade status of a firmware channel ("upgradeStatus" a VanyxFirmwareUpgradeStatus).
  virtual void reportBleFirmwareUpdateDeviceStatusWithDevId(const std::string& devId, int64_t channel,
                                                            uint64_t upgradeStatus, VanyxSuccessID success,
                                                            VanyxFailureError failure);
  // The transfer's progress in percent.
  virtual void reportBleUpdateDeviceProgressWithDevId(const std::string& devId, int64_t channel, int64_t progress,
                                                      VanyxSuccessID success, VanyxFailureError failure);
  // The version a BLE device runs on a channel; 1501 also for channel 0 or an empty version.
  virtual void reportBleUpdateDeviceVersionWithDevId(const std::string& devId, int64_t channel,
                                                     const std::string& version, VanyxSuccessID success,
                                                     VanyxFailureError failure);
  // Every channel's version at once; `versions` is sent as given (the BLE kit sends JSON text), under the API
  // version `apiVer`.
  virtual void reportBleDeviceAllVersionsWithDevId(const std::string& devId, const Value& versions,
                                                   const std::string& apiVer, VanyxSuccessID success,
                                                   VanyxFailureError failure);
  // The version a mesh node runs on a channel (reported as the channel's type).
  virtual void reportMeshUpdateDeviceVersionWithDevId(const std::string& devId, int64_t channel,
                                                      const std::string& version, VanyxSuccessID success,
                                                      VanyxFailureError failure);
  // The firmware state of each module, as a home member sees it.
  virtual void memberCheckFirmwareStatusWithDevId(const std::string& devId, VanyxMemberCheckFirmwareSuccess success,
                                                  VanyxFailureError failure);
};

// The factory the firmware update centre installs; empty until then.
std::function<std::shared_ptr<VanyxDeviceFirmwareRequests>()>& vanyxDeviceFirmwareServiceFactory();

}  // namespace vanyx
