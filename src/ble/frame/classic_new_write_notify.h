// The packet layers of the Classic and Plus generations: frames cut into 20-byte sub-packets by the plain
// transmitter. Classic puts the frame type in the first sub-packet's type nibble, Plus the key selector of
// the frame; received frames go to the session with that nibble.
#pragma once

#include <memory>

#include "ble/frame/base_write_notify.h"
#include "ble/frame/transmitter.h"

namespace vanyx {

class VanyxBLEClassicNewWriteNotify : public VanyxBLEBaseWriteNotify {
 public:
  static std::shared_ptr<VanyxBLEClassicNewWriteNotify> create();

  void writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& frame,
                               VanyxBLEDataSuccess success, VanyxFailureError failure) override;

 protected:
  explicit VanyxBLEClassicNewWriteNotify(const std::string& labelStem) : VanyxBLEBaseWriteNotify(labelStem) {}
  // The type nibble of a frame of frame type `frameType` (cut to 4 bits by the transmitter).
  virtual uint8_t headerNibble(const VanyxBLEDeviceFields& /*device*/, uint32_t frameType) const { return frameType; }
  void reassemble(const Bytes& notification) override;

 private:
  // Write queue only.
  std::unique_ptr<VanyxTrsmitrContext> writeTrsmitrProc_ = create_trsmitr_init();
  // Notify queue only.
  std::unique_ptr<VanyxTrsmitrContext> notifyTrsmitrProc_ = create_trsmitr_init();
};

class VanyxBLEPlusNewWriteNotify : public VanyxBLEClassicNewWriteNotify {
 public:
  static std::shared_ptr<VanyxBLEPlusNewWriteNotify> create();

  // The key selector of a Plus frame: frame type 1 (pair request) 5 bound / 2 unbound, frame type 0 (device
  // information) 4 bound / 9 unbound (the frame begins with the server random), any other 5.
  static uint8_t plusKeySelector(uint32_t frameType, bool bound);

 protected:
  VanyxBLEPlusNewWriteNotify() : VanyxBLEClassicNewWriteNotify("PlusNewWriteNotify") {}
  uint8_t headerNibble(const VanyxBLEDeviceFields& device, uint32_t frameType) const override {
    return plusKeySelector(frameType, device.bondState);
  }
};

}  // namespace vanyx
