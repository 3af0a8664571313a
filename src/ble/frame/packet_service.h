// VanyxBLEPacketService: sends a payload too long for one command (the pairing information of plug-and-play
// and Wi-Fi provisioning) sub-packet by sub-packet, each as a command the device answers with a status. A
// device that reports a failure, or does not answer within 10 s, is disconnected. One transfer at a time per
// service: its sub-packet context is reused.
#pragma once

#include <cstdint>
#include <memory>

#include "ble/frame/transmitter.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

// The failure of a payload that could not be cut into sub-packets.
inline constexpr int64_t kVanyxBLEPacketMtpError = 300;
// The failure of a device that refused or did not answer.
inline constexpr int64_t kVanyxBLEPacketUnknownError = 301;

class VanyxBLEPacketService {
 public:
  // `packageMaxSize` 0 or less means 20. Success (no argument) and failure run on the main thread, once:
  // 300 when the payload cannot be cut, 138 when a sub-packet of type 27 timed out, else 301 after the
  // disconnect (also when the device keeps asking to start again, or asks for more after the last one).
  void sendDeviceActiveInfo(const VanyxBLEDevicePtr& device, const Bytes& data, uint64_t type, int64_t packageMaxSize,
                            VanyxSuccessHandler success, VanyxFailureError failure);

  // The sub-packet context, made on first use.
  std::shared_ptr<VanyxSecTrsmitrContext> sec_trsmitr_proc();

 private:
  std::shared_ptr<VanyxSecTrsmitrContext> secTrsmitrProc_;
};

}  // namespace vanyx
