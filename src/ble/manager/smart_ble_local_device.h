// VanyxSmartBLELocalDevice: the app's handle of a device activated locally (offline), built around the
// device's session object.
#pragma once

#include <memory>

#include "ble/session/device_info_protocol.h"

namespace vanyx {

class VanyxSmartBLELocalDevice {
 public:
  static std::shared_ptr<VanyxSmartBLELocalDevice> create(VanyxBLEDevicePtr deviceInfo) {
    return std::shared_ptr<VanyxSmartBLELocalDevice>(new VanyxSmartBLELocalDevice(std::move(deviceInfo)));
  }
  const VanyxBLEDevicePtr& deviceInfo() const { return deviceInfo_; }
  // Asks the session's manager to disconnect the device (no completion).
  void disconnect() const;

 private:
  explicit VanyxSmartBLELocalDevice(VanyxBLEDevicePtr deviceInfo) : deviceInfo_(std::move(deviceInfo)) {}
  const VanyxBLEDevicePtr deviceInfo_;
};

}  // namespace vanyx
