// VanyxSmartBLELocalDevice: the app's handle of a device activated locally (offline), built around the
// device's session object.
#pragma once

#include <memory>
#include <mutex>

#include "ble/core/ble_schema_model.h"
#include "ble/core/device_info_protocol.h"
#include "device_model/records/schema_model.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBLELocalDevice {
 public:
  static std::shared_ptr<VanyxSmartBLELocalDevice> create(VanyxBLEDevicePtr deviceInfo) {
    return std::shared_ptr<VanyxSmartBLELocalDevice>(new VanyxSmartBLELocalDevice(std::move(deviceInfo)));
  }
  const VanyxBLEDevicePtr& deviceInfo() const { return deviceInfo_; }
  // Asks the session's manager to disconnect the device (no completion).
  void disconnect() const;
  // Sends the DPs that the session's schema allows a publish to write (values checked and converted), with
  // the caller's blocks, which the session's manager calls. Without a session manager the failure block gets
  // 1501 "device is not connect" on the main queue.
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);

 private:
  explicit VanyxSmartBLELocalDevice(VanyxBLEDevicePtr deviceInfo) : deviceInfo_(std::move(deviceInfo)) {}
  // The session's schema as the DP filter reads it: converted again only when the session's schema changed.
  VanyxSmartSchemaModelList filterSchema(const std::shared_ptr<const VanyxBLESchemaDict>& dict);

  const VanyxBLEDevicePtr deviceInfo_;
  std::mutex mutex_;
  std::shared_ptr<const VanyxBLESchemaDict> convertedFrom_;  // the session schema `converted_` was made of
  VanyxSmartSchemaModelList converted_;
};

}  // namespace vanyx
