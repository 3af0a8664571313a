// VanyxFirmwareService: the firmware update centre's client of the firmware cloud APIs. It keeps no state of
// its own; each caller makes its own instance, and cancel() ends that instance's calls in flight (each with
// its failure block). A cloud failure reaches the failure block unchanged; blocks run on the main queue.
#pragma once

#include <cstdint>
#include <string>

#include "cloud_api/smart_request.h"
#include "device/device_firmware_requests.h"

namespace vanyx {

class VanyxFirmwareService : public VanyxSmartRequest, public VanyxDeviceFirmwareRequests {
 public:
  // "s.m.upgrade.info" 1.0 with "gwId" and "devId": one record.
  void checkFirmwareUpgradeInfo(const std::string& gwId, const std::string& devId,
                                std::function<void(const VanyxFirmwareUpgradeModelPtr&)> success,
                                VanyxFailureError failure);
  // "s.m.upgrade.info" 2.0 with "gwId", "devId" and "productKey" (the cached device's product id): the
  // records of the answer's "dev" and "gw" (none when missing).
  void checkFirmwareUpgradeInfoV2(const std::string& gwId, const std::string& devId, VanyxFirmwarePairSuccess success,
                                  VanyxFailureError failure);
  // "s.m.upgrade.confirm" 1.0 with both ids, and 3.0 with "gwId" and "devId" only when it is not empty.
  void firmwareUpgradeConfirm(const std::string& gwId, const std::string& devId, VanyxSuccessID success,
                              VanyxFailureError failure);
  void firmwareUpgradeConfirmV2(const std::string& gwId, const std::string& devId, VanyxSuccessID success,
                                VanyxFailureError failure);

  // VanyxDeviceFirmwareRequests. The cancel and switch calls send nothing for an empty device id and fail
  // with 1501 "invalid params".
  void checkFirmwareUpgradeInfo(const VanyxSmartDeviceModel& model, VanyxFirmwarePairSuccess success,
                                VanyxFailureError failure) override;
  void checkNewFirmwareUpgradeInfo(const std::string& devId, VanyxFirmwareListSuccess success,
                                   VanyxFailureError failure) override;
  void firmwareUpgradeConfirm(const VanyxSmartDeviceModel& model, int64_t type, VanyxSuccessID success,
                              VanyxFailureError failure) override;
  void newFirmwareUpgradeConfirm(const std::string& devId, int64_t type, VanyxSuccessID success,
                                 VanyxFailureError failure) override;
  void cancelUpgradeFirmwareWithDeviceId(const std::string& devId, int64_t type, VanyxSuccessID success,
                                         VanyxFailureError failure) override;
  void updateDeviceVersion(const std::string& version, int64_t type, const std::string& devId,
                           VanyxSuccessID success, VanyxFailureError failure) override;
  void getAutoUpgradeSwitchInfoWithDeviceId(const std::string& devId, VanyxSuccessID success,
                                            VanyxFailureError failure) override;
  void saveUpgradeInfoWithDeviceId(const std::string& devId, int64_t autoSwitchValue, VanyxSuccessID success,
                                   VanyxFailureError failure) override;
  void cancel() override { VanyxSmartRequest::cancel(); }
};

}  // namespace vanyx
