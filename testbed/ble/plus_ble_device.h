// A simulated Plus BLE device on the virtual air, written from the protocol description and not from the
// SDK's codecs. A frame is AES-128-ECB (PKCS#7) of a 16-bit counter, the frame type, the payload length, the
// payload and a CRC-16 (over the server random, when one leads the frame, and the body); the key selector in
// the first sub-packet's type nibble names the key: 1 key 1 (9: the server random comes first in plain), 2
// the pairing key MD5(key 1 + random), 4 the auth key MD5(first six characters of the login key), 5 the
// session key MD5(those six characters + random). The device answers the device-information request under
// the auth key (11- or 27-byte reply) and everything else under the session key; it checks the pair request
// (uuid and login key), acknowledges DP commands with 00, answers the DP query with its DP state and sends DP
// reports (type 3) and timed reports (type 10, 0x85 first). Switches put a 16-byte random before its frames
// (selector bit 3), swap the CRC bytes or announce a longer payload than it sends. A device without a login key
// is unbound: it answers the device-information request (selector 9: the server random, then key 1) under key 1
// and the pair request (selector 2) under the pairing key, and takes its login key from that pair request.
// A device with a Wi-Fi radio also takes Wi-Fi credentials (frame type 0x21: a JSON object with the text
// members "ssid", "pwd" and "token", then one zero byte) and answers one byte under the session key: 00
// accepted, 01 refused (also for credentials it cannot read).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/ble/older_generation_device.h"

namespace vanyx::testbed {

struct PlusDeviceKeys {
  std::string uuid;
  std::string loginKey;  // empty: an unbound device
  Bytes random{0x5A, 0x11, 0x22, 0x33, 0x44, 0xA5};  // 6 bytes, sent in the device information
  Bytes authKey;  // 16 bytes: the 27-byte reply; empty: the 11-byte one
  std::string key1Hex;  // key 1 (32 hex digits) and the server random of unbound devices
  std::string serverRandHex;
  Bytes sv{0x01, 0x00};
  Bytes pv{0x02, 0x00};
};

// One frame the device read.
struct PlusDeviceCommand {
  uint8_t selector = 0;
  uint16_t counter = 0;
  uint8_t type = 0;
  Bytes payload;
};

class PlusBleDevice : public OlderGenerationBleDevice {
 public:
  enum class Tamper { none, swappedCrc, lengthPastPayload };

  static std::shared_ptr<PlusBleDevice> create(VirtualAir& air, PlusDeviceKeys keys);
  PlusBleDevice() = default;

  std::vector<PlusDeviceCommand> commands() const;
  std::vector<PlusDeviceCommand> commandsOfType(uint8_t type) const;
  bool pairMatched() const;
  std::string loginKey() const;
  void setDpState(Bytes klv);
  // Frames after this one begin with a 16-byte random (selector bit 3 set).
  void setRandomPrefix(bool prefix);
  // Applies to the next frame the device sends.
  void setTamper(Tamper tamper);
  // The answer to well-formed Wi-Fi credentials (00 unless set); none: the device stays silent.
  void setWifiAnswer(std::optional<uint8_t> answer);

  void sendReport(const Bytes& klv);
  // 0x85, 01, the time as 4 bytes little-endian, the KLV bytes.
  void sendTimedReport(uint32_t seconds, const Bytes& klv);
  // A frame of function code `type` under the session key: 10 an extended command (81, 82, 84), FF the
  // firmware status (AA 55 FF 01 when the update took).
  void sendFunctionFrame(uint8_t type, const Bytes& payload);

 protected:
  void handleFrame(uint8_t nibble, const Bytes& frame) override;
  // A frame of type FF under the session key.
  void emitVersionOneEnd(const Bytes& answer) override;

 private:
  std::optional<Bytes> keyOfSelector(uint8_t selector) const;
  std::optional<PlusDeviceCommand> readFrame(uint8_t selector, const Bytes& frame) const;
  void send(uint8_t selector, uint8_t type, const Bytes& payload);

  PlusDeviceKeys keys_;
  std::vector<PlusDeviceCommand> commands_;
  bool pairMatched_ = false;
  Bytes dpState_;
  bool randomPrefix_ = false;
  Tamper tamper_ = Tamper::none;
  uint16_t counter_ = 0;
  std::optional<uint8_t> wifiAnswer_ = 0x00;
};

}  // namespace vanyx::testbed
