// VanyxSmartBleConnectParams: what one connect request of the BLE manager carries from its entry to the
// scan-and-connect core: the session, the device model's capability, product, keys and metas, the
// cloud-work delegate handed to the session, and the handler that connects once the scanner finds the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ble/scanner/ble_scan.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBLEActiveDelegate;

struct VanyxSmartBleConnectParams {
  VanyxBLEDevicePtr deviceInfo;
  std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate;
  uint64_t capability = 0;  // bit 10 marks a BLE-capable device
  std::string productId;
  std::string localKey;
  std::string secretKey;
  Value configMetas = Value::object();
  // Called with the found session; it does the actual connect.
  VanyxBLEScanDeviceHandler scanHandler;
};

}  // namespace vanyx
