// A beacon-capable BLE device advertising its DPs: the simulated Security device's version-4 advertisement
// whose FD50 service data carries, after the frame control (DP bit and identity bit set) and the identity,
// the DP control byte (encryption type in bits 7-5), the 4-byte frame counter and the DP list, plain or
// AES-128-CCM (OpenSSL) under the MD5 of a key text, with its 4-byte MIC. Written from the advert's
// description, not from the SDK's codecs. It can repeat an advert (a replay), spoil the MIC and use any
// encryption type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "testbed/ble/security_ble_device.h"

namespace vanyx::testbed {

class BeaconDpAdvertiser {
 public:
  static std::shared_ptr<BeaconDpAdvertiser> create(VirtualAir& air, SecurityDeviceProfile profile,
                                                    SecurityDeviceKeys keys);
  // One DP list entry: id, type (high nibble) and value length (low nibble), value.
  static Bytes entry(uint8_t dpId, uint8_t dpType, const Bytes& value);

  // Advertises `dpList` with encryption `type` (0 plain; 1 and 2 CCM under the MD5 of `keyText`; any other
  // type sends the list as it is with a MIC of zeros) and frame counter `counter`.
  void advertiseDps(const Bytes& dpList, uint8_t type, uint32_t counter, const std::string& keyText = "",
                    bool corruptMic = false);
  // An advert without the DP bit (the usual version-4 advertisement).
  void advertiseWithoutDps();
  void stop() { device_->stopAdvertising(); }

  const std::shared_ptr<SecurityBleDevice>& device() const { return device_; }
  // The FD50 service data last advertised.
  const Bytes& lastServiceData() const { return last_; }

 private:
  BeaconDpAdvertiser() = default;
  std::shared_ptr<SecurityBleDevice> device_;
  SecurityDeviceProfile profile_;
  Bytes last_;
};

}  // namespace vanyx::testbed
