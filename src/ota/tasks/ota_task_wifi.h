// VanyxOTATaskWifi: the update of a firmware that the device fetches and installs by itself from the cloud.
// The task checks that the device (or the gateway that carries it) is online, checks its Wi-Fi signal
// against the cloud's limit, then confirms the upgrade with the cloud and ends; what the device does next is
// followed by the update centre. Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/smart_device.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

class VanyxFirmwareService;

class VanyxOTATaskWifi : public VanyxOTATask, public VanyxSmartDeviceDelegate {
 public:
  ~VanyxOTATaskWifi() override;

  // The online check, the signal check and the confirmation; one end (a 5005 warning aside).
  void start() override;
  // The confirmation alone, after a 5005 warning.
  void continueWarningTask() override;
  // Cancels the firmware in the cloud while it waits in the cloud's queue (status 5); otherwise the failure
  // block gets 5099 "not support cancel" and nothing is sent.
  void cancelWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) override;
  // Also cancels the task's cloud calls and releases the device object (and its signal query).
  void stop() override;

  void checkSignalWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void confirmUpgrade();
  bool _isDeviceOnline() const;

  // Made on first read when none is set.
  std::shared_ptr<VanyxFirmwareService> service();
  void setService(std::shared_ptr<VanyxFirmwareService> service) { service_ = std::move(service); }
  int64_t signalLimit() const { return signalLimit_; }
  const std::shared_ptr<VanyxSmartDevice>& device() const { return device_; }

 protected:
  friend class VanyxOTATask;
  explicit VanyxOTATaskWifi(std::string devId);
  void didInit() override;

 private:
  void _callback(bool success, const std::optional<VanyxError>& error);

  std::shared_ptr<VanyxFirmwareService> service_;
  int64_t signalLimit_ = 0;
  std::shared_ptr<VanyxSmartDevice> device_;
};

}  // namespace vanyx
