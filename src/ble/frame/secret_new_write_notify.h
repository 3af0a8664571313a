// The packet layer of the Security generation: frames cut by the sized transmitter into sub-packets of the
// link's size (20 bytes, or the platform's longest write from protocol version 4 when it is known), the
// protocol version in the first sub-packet's header.
#pragma once

#include <atomic>
#include <memory>

#include "ble/frame/base_write_notify.h"
#include "ble/frame/transmitter.h"

namespace vanyx {

// The command type written without response whatever the characteristic allows.
inline constexpr uint64_t kVanyxBLESecretUnansweredWriteType = 17;

class VanyxBLESecretNewWriteNotify : public VanyxBLEBaseWriteNotify {
 public:
  static std::shared_ptr<VanyxBLESecretNewWriteNotify> create();

  // The sub-packet size of a device's link.
  static uint32_t linkPacketSize(const VanyxBLEDeviceFields& device);

  // The device whose link size bounds received sub-packets before the first write (weak).
  void setLinkDevice(const VanyxBLEDevicePtr& device);

  void writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& frame,
                               VanyxBLEDataSuccess success, VanyxFailureError failure) override;

  // The sub-packet size of the last write (0 before the first).
  uint32_t max_mtu_len() const { return maxMtuLen_.load(); }

 protected:
  VanyxBLESecretNewWriteNotify() : VanyxBLEBaseWriteNotify("SecretNewWriteNotify") {}
  void reassemble(const Bytes& notification) override;

 private:
  std::atomic<uint32_t> maxMtuLen_{0};
  mutable std::mutex linkMutex_;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> linkDevice_;
  // Write queue only.
  std::unique_ptr<VanyxSecTrsmitrContext> secWriteTrsmitrProc_ = sec_create_trsmitr_init();
  // Notify queue only.
  std::unique_ptr<VanyxSecTrsmitrContext> secNotifyTrsmitrProc_ = sec_create_trsmitr_init();
};

}  // namespace vanyx
