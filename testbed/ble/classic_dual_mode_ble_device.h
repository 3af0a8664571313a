// A simulated Classic dual-mode (BLE plus Wi-Fi) device on the virtual air, written from the protocol
// description and not from the SDK's code. Its own service (00001000-7A65-6C76-626C-636F6E666967, write 1001,
// notify 1002) carries 55 AA frames: 55 AA 00, a command byte, the 16-bit payload length, the payload and the
// byte sum. E0: the phone's 6-byte random under the pairing key (AES-128-ECB, PKCS#7); the device answers with
// its own random under the same key. Both sides then mix the session key by CRC-8 from the XOR of the two
// randoms and the pairing key. E1: the Wi-Fi credentials as JSON under the session key; the device answers
// one result byte (00 accepted) under the session key. Frames that fail the checksum are counted and ignored.
#pragma once

#include <functional>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

struct ClassicDualModeDeviceOptions {
  Bytes pairingKey;                              // 16 bytes, the key the phone must hold too
  Bytes random{0x61, 0x62, 0x63, 0x31, 0x32, 0x33};  // the device's random (6 bytes; shorter to test)
  uint8_t wifiResult = 0x00;
  bool withService = true;  // false: a GATT database without any service
  bool withWriteCharacteristic = true;
  // Called (on a background thread) with the credentials the device accepted, as it then joins Wi-Fi.
  std::function<void(const Value& credentials)> onCredentials;
};

class ClassicDualModeBleDevice : public SimulatedBlePeripheral {
 public:
  static BleUuid serviceUuid();
  static BleUuid writeUuid();
  static BleUuid notifyUuid();

  static std::shared_ptr<ClassicDualModeBleDevice> create(VirtualAir& air, ClassicDualModeDeviceOptions options);
  ClassicDualModeBleDevice() = default;

  // Every whole frame the phone wrote, as received.
  std::vector<Bytes> frames() const;
  size_t rejectedFrames() const;
  // The phone's random as the device decrypted it (empty before E0).
  Bytes phoneRandom() const;
  // The session key the device derived (empty before E0).
  Bytes sessionKey() const;
  // The credentials of the last E1 frame (null before one came).
  Value credentials() const;
  // Stops answering (frames are still recorded).
  void setAnswering(bool answering);

  void onWrite(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  ConnectAnswer onConnectRequest(uint64_t link) override;

 private:
  void take(const Bytes& chunk);
  void handleFrame(const Bytes& frame);
  void sendFrame(uint8_t command, const Bytes& payload);

  mutable std::mutex dualMutex_;
  ClassicDualModeDeviceOptions options_;
  Bytes incoming_;
  std::vector<Bytes> frames_;
  size_t rejected_ = 0;
  Bytes phoneRandom_;
  Bytes sessionKey_;
  Value credentials_;
  bool answering_ = true;
};

}  // namespace vanyx::testbed
