// The packet-layer contract: the session hands a whole encoded frame to writeDataWithDeviceInfo and gets
// reassembled frames back through VanyxBLEWriteNotifyDelegate; the connection code feeds each notification
// of the notify characteristic in through VanyxBLENotifyDelegate.
#pragma once

#include <cstdint>
#include <memory>

#include "ble/core/cmd_token.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEWriteNotify;

class VanyxBLEWriteNotifyDelegate {
 public:
  virtual ~VanyxBLEWriteNotifyDelegate() = default;
  // A reassembled frame (Security and Classic dual mode).
  virtual void didPackagedNotifyData(const Bytes& /*frame*/) {}
  // The 4-bit type of the first sub-packet and the reassembled frame (Classic and Plus).
  virtual void didPackagedNotifyType(uint8_t /*type*/, const Bytes& /*frame*/) {}
  // The same with the 4-bit frame number of the first sub-packet, which the plain transmitter carries; by
  // default the number is not looked at.
  virtual void didPackagedNotifyTypeWithSeq(uint8_t type, uint8_t /*seq*/, const Bytes& frame) {
    didPackagedNotifyType(type, frame);
  }
};

class VanyxBLENotifyDelegate {
 public:
  virtual ~VanyxBLENotifyDelegate() = default;
  // The raw bytes of one notification.
  virtual void didNotifyData(const Bytes& /*data*/) {}
};

class VanyxBLEWriteNotifyProtocol {
 public:
  virtual ~VanyxBLEWriteNotifyProtocol() = default;
  // Queues `frame` (already encoded) for writing to the device's write characteristic as command `type`.
  // The layer never calls `success`: answers and time-outs are the session's business. A layer may call
  // `failure` once, on its write queue, when the device refused or never confirmed a sub-packet of the frame
  // (the rest of the frame is then not sent).
  virtual void writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& frame,
                                       VanyxBLEDataSuccess success, VanyxFailureError failure) = 0;
  virtual std::shared_ptr<VanyxBLEWriteNotify> writeNotify() const = 0;
  virtual std::shared_ptr<VanyxBLEWriteNotifyDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<VanyxBLEWriteNotifyDelegate> delegate) = 0;
};

}  // namespace vanyx
