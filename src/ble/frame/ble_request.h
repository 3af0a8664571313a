// VanyxBLERequest: one queued write request of the write service: a payload to write to a characteristic,
// cut into sub-packets of the request's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLECharacteristic;

// requestType of a write cut into sized sub-packets (the only type the write service writes).
inline constexpr uint64_t kVanyxBLERequestTypeSizedWrite = 2;
// secType of a firmware transfer, which stops when the device disconnects and is written without response.
inline constexpr uint32_t kVanyxBLERequestSecTypeFirmware = 15;

struct VanyxBLERequest {
  uint64_t requestType = 0;
  uint8_t type = 0;
  Bytes data;
  int32_t bleProtocolV = 0;
  // Sub-packet size; 0 means 20.
  int64_t packageSize = 0;
  std::shared_ptr<VanyxBLECharacteristic> writeCharacteristic;
  uint32_t secType = 0;
  bool isSIGMesh = false;
  std::string uuid;
  std::string devId;
  Value dps;
  double time = 0;
  std::string secretKey;
  uint64_t secretType = 0;
  VanyxSuccessHandler success;
  VanyxFailureError failure;
};

}  // namespace vanyx
