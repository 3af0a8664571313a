// The firmware cloud requests the device object forwards to. The firmware update centre implements them
// (VanyxFirmwareService) and installs a factory at start-up; the device object makes one with it on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/firmware_upgrade_model.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// The device's and the gateway's firmware (either may be none).
using VanyxFirmwarePairSuccess =
    std::function<void(const VanyxFirmwareUpgradeModelPtr& device, const VanyxFirmwareUpgradeModelPtr& gateway)>;
using VanyxFirmwareListSuccess = std::function<void(const VanyxFirmwareUpgradeModelList& list)>;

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
};

// The factory the firmware update centre installs; empty until then.
std::function<std::shared_ptr<VanyxDeviceFirmwareRequests>()>& vanyxDeviceFirmwareServiceFactory();

}  // namespace vanyx
