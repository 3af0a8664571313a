// The common ground of the simulated Classic and Plus devices, written from the protocol description and not
// from the SDK's codecs: the GATT layout of the older devices (service 1910, write 2B11, notify 2B10), the
// plain sub-packets of at most 20 bytes with the frame's 4-bit type in the first one (reassembled on the way
// in, cut on the way out), and the crypto both generations use (AES-128-ECB with PKCS#7 padding, MD5, CRC-16
// with the reflected polynomial A001, and the CRC-8 key mixing of the Classic session key). The three bytes
// 00 00 63 written on their own are the delete command.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/ble/ble_subpackets.h"
#include "testbed/ble/firmware_targets.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

// One frame the phone sent: the type nibble of its first sub-packet and its bytes as received.
struct OlderGenerationFrame {
  uint8_t nibble = 0;
  Bytes frame;
};

class OlderGenerationBleDevice : public SimulatedBlePeripheral {
 public:
  static BleUuid serviceUuid();
  static BleUuid writeUuid();
  static BleUuid notifyUuid();
  // The firmware characteristic of the version-one update (service 1912).
  static BleUuid firmwareUuid();

  // The version-one firmware side: writes to the firmware characteristic go to `target`, whose end answer
  // the device notifies (raw on the notify characteristic; the Plus device as a frame of type FF).
  void setVersionOneTarget(std::shared_ptr<VersionOneFirmwareTarget> target);

  // ---- crypto of both generations ----
  static std::optional<Bytes> aesEcb(bool encrypt, const Bytes& key, const Bytes& input);
  static Bytes md5(const Bytes& data);
  static uint16_t crc16(const Bytes& data);
  // The 16-byte key mixed from `source` by the CRC-8 table (polynomial 07) into a zeroed buffer.
  static Bytes mixSessionKey(const Bytes& source);
  static std::string hexOf(const Bytes& data);
  static Bytes bytesOfHex(std::string_view hex);
  static Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

  // ---- what the device saw ----
  std::vector<OlderGenerationFrame> frames() const;
  size_t deleteCommands() const;
  // Frames that failed the device's own checks.
  size_t rejectedFrames() const;

  // Stops answering commands (device-initiated frames still go out).
  void setAnswering(bool answering);
  // Notifies the sub-packets of the last frame sent again, byte for byte (a recorded notification
  // re-injected on the link).
  void replayLastFrame();

  void onWrite(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  ConnectAnswer onConnectRequest(uint64_t link) override;

 protected:
  // Builds the database and advertises `name` with service 1910.
  void setUp(const std::string& name);
  // How the version-one end answer reaches the phone: raw on the notify characteristic.
  virtual void emitVersionOneEnd(const Bytes& answer);
  // A whole frame from the phone (the device's lock is not held).
  virtual void handleFrame(uint8_t nibble, const Bytes& frame) = 0;
  // Cuts `frame` into sub-packets with `nibble` in the first one and notifies them.
  void sendFrame(uint8_t nibble, const Bytes& frame);
  void reject();
  bool answering() const;

  mutable std::mutex olderMutex_;

 private:
  void takeSubpacket(const Bytes& packet);

  BleSubpacketReader reader_;
  uint8_t sequence_ = 0;
  std::vector<Bytes> lastSent_;  // the sub-packets of the last frame sent
  std::vector<OlderGenerationFrame> frames_;
  size_t deletes_ = 0;
  size_t rejected_ = 0;
  bool answering_ = true;
  std::shared_ptr<VersionOneFirmwareTarget> versionOne_;
};

}  // namespace vanyx::testbed
