// VanyxOTATaskGatewaySub: the update of a BLE or mesh sub-device that its gateway fetches and flashes
// itself. The task checks that the gateway is online, confirms the upgrade with the cloud and then waits for
// the cloud's status reports on the sub-device, which the device object hands to its delegate: 3 ends it
// with success, 4 and 7 with failure. The wait is bounded (a setting, 30 min by default): a report lost
// while the broker was away would otherwise leave it waiting for good. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/smart_device.h"
#include "foundation/clock.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

class VanyxFirmwareService;

class VanyxOTATaskGatewaySub : public VanyxOTATask, public VanyxSmartDeviceDelegate {
 public:
  static constexpr Duration kDefaultStatusWait = std::chrono::minutes(30);
  // How long the task waits for the sub-device's final status after the confirmation (any thread; applies
  // to later confirmations).
  static void setStatusWaitLimit(Duration limit);
  static Duration statusWaitLimit();

  ~VanyxOTATaskGatewaySub() override;

  void start() override;
  void continueWarningTask() override {}
  // Also cuts the device object's delegate link, the wait and the task's cloud calls.
  void stop() override;

  // The cloud's status reports on the sub-device (the update centre's own notifications, which reach the
  // same operation, are not the device's word and are ignored).
  void otaUpdateStatusChanged(VanyxSmartDevice& device, const VanyxSmartFirmwareUpgradeStatusModel& model) override;

  // Made on first read when none is set.
  std::shared_ptr<VanyxFirmwareService> firmwareService();
  void setFirmwareService(std::shared_ptr<VanyxFirmwareService> service) { firmwareService_ = std::move(service); }
  const std::shared_ptr<VanyxSmartDevice>& device() const { return device_; }

 protected:
  friend class VanyxOTATask;
  explicit VanyxOTATaskGatewaySub(std::string devId);
  void didInit() override;

 private:
  void p_callback(bool success, const std::optional<VanyxError>& error);
  void release();
  std::string nodeId() const;

  std::shared_ptr<VanyxSmartDevice> device_;
  std::shared_ptr<VanyxFirmwareService> firmwareService_;
  bool started_ = false;
  TimerHandle statusWait_;
};

}  // namespace vanyx
