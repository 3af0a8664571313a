// The packet layer of Classic dual-mode devices: frames go out as raw 20-byte chunks without a sub-packet
// header; received frames begin 55 AA and announce their data length in bytes 4-5 (the frame is that
// length plus 7 bytes).
#pragma once

#include <memory>

#include "ble/frame/base_write_notify.h"

namespace vanyx {

class VanyxBLEClassicDualModeNewWriteNotify : public VanyxBLEBaseWriteNotify {
 public:
  static std::shared_ptr<VanyxBLEClassicDualModeNewWriteNotify> create();

  void writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& frame,
                               VanyxBLEDataSuccess success, VanyxFailureError failure) override;

 protected:
  VanyxBLEClassicDualModeNewWriteNotify() : VanyxBLEBaseWriteNotify("ClassicDualModeNewWriteNotify") {}
  void reassemble(const Bytes& notification) override;

 private:
  // Notify queue only: the data length the frame being reassembled announced (0: none).
  int64_t dataLength_ = 0;
};

}  // namespace vanyx
