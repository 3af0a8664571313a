// A simulated Classic BLE device on the virtual air, written from the protocol description and not from the
// SDK's codecs. It answers the device-information request (frame type 0) in plain with the 11- or 43-byte
// reply, derives its session key by CRC-8 key mixing from its 6-character random and the first six
// characters of its login key, checks the pair request (type 1: uuid and login key) and acknowledges DP
// commands (type 2), each as the AES-128-ECB encryption of their ASCII hex text and a zero byte; it answers
// the DP query (type 4) with its DP state and sends DP reports of type 3 and timed reports of type 10 (0x85,
// then the encrypted report), recording the acknowledgements it gets. A device without a login key is unbound:
// it takes the first six characters of its key from the password command (type 5, plain, answered 00) and the
// whole key from the pair request that matches them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testbed/ble/older_generation_device.h"
#include "testbed/ble/standard_firmware_target.h"

namespace vanyx::testbed {

struct ClassicDeviceKeys {
  std::string uuid;      // the identity the pair request carries
  std::string loginKey;  // the cloud's local key (the app's pwd); empty: an unbound device
  std::string random = "r4nd0m";  // 6 characters, sent as text in the device information
  std::string authKey = "0123456789abcdef0123456789abcdef";  // 32 characters, in the long reply
  Bytes sv{0x01, 0x02};
  Bytes pv{0x02, 0x01};
  bool longReply = false;  // the 43-byte device information
};

// One command the device decoded: its frame type and its plain bytes.
struct ClassicDeviceCommand {
  uint8_t type = 0;
  Bytes payload;
};

class ClassicBleDevice : public OlderGenerationBleDevice {
 public:
  static std::shared_ptr<ClassicBleDevice> create(VirtualAir& air, ClassicDeviceKeys keys);
  ClassicBleDevice() = default;

  Bytes sessionKey() const;
  std::vector<ClassicDeviceCommand> commandsOfType(uint8_t type) const;
  // Whether the last pair request carried the provisioned uuid and login key.
  bool pairMatched() const;
  // The login key the device holds (learnt by pairing when it started unbound).
  std::string loginKey() const;
  // The password an unbound device was given (empty before).
  std::string password() const;
  // The DPs (KLV bytes) the device answers the DP query with.
  void setDpState(Bytes klv);

  // The standard firmware side: firmware frames go to `target` (wired to this device's frames, session key
  // and link).
  void setStandardTarget(std::shared_ptr<StandardFirmwareTarget> target);

  // ---- device-initiated frames ----
  void sendReport(const Bytes& klv);
  // A timed report: 01, the time as 4 bytes little-endian, the KLV bytes.
  void sendTimedReport(uint32_t seconds, const Bytes& klv);
  // An extended command (frame type 10) as it stands: 81 asks for the millisecond time, 82 for the calendar
  // time, 84 for the history channel. The phone's answers arrive as commands of type 10.
  void sendExtended(const Bytes& payload);

 protected:
  void handleFrame(uint8_t nibble, const Bytes& frame) override;

 private:
  Bytes sealText(const Bytes& plain) const;
  std::optional<Bytes> openText(const Bytes& cipher) const;
  void answer(uint8_t type, const Bytes& plain, bool encrypted);

  ClassicDeviceKeys keys_;
  std::vector<ClassicDeviceCommand> commands_;
  bool pairMatched_ = false;
  std::string password_;
  Bytes dpState_;
  std::shared_ptr<StandardFirmwareTarget> standard_;
};

}  // namespace vanyx::testbed
