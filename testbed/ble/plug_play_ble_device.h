// A simulated plug-and-play dual-mode device (advertised kinds 7 and 11) on the simulated Security device:
// it answers the module-information query (command 26) with its record in the reply layout of the BLE
// activation protocol, takes the cloud's activation answer (command 27) in acknowledged sub-packets, checks
// that it is JSON text ending in one zero byte and installs its keys (its session key is made from them from
// then on), and takes its Wi-Fi information as command 28 (ordinary devices: four keys and a zero byte) or, at
// a security level, as transparent data 00 02 (five keys, no zero byte). Accepted Wi-Fi information makes it
// "join Wi-Fi": the test's join handler runs (a cloud-connected twin publishing its Wi-Fi state, say).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/ble/ble_subpackets.h"
#include "testbed/ble/security_dual_mode_ble_device.h"

namespace vanyx::testbed {

struct PlugPlayRecord {
  std::string protocolVer = "4.8";
  uint32_t devAttribute = 0x0105;
  std::string baselineVer = "1.0";
  std::string softVer = "1.2.3";
  std::string cadVer = "1.0.2";
  std::string cdVer = "1.0.3";
  std::string moduleSoftVer = "2.0.1";
  uint8_t moduleOtaChannel = 9;
  bool moduleOnline = true;
  bool isFK = false;
  uint8_t otaChannel = 3;
  // The largest packet the device takes (the phone cuts the activation answer to it).
  uint16_t packetMaxSize = 40;
  std::string productKey = "keyabcd1";
  std::string firmwareKey = "fwkey123";
  std::string devId;  // empty: the device's cloud id of its keys
  std::string uuid;   // empty: the device's uuid
  std::vector<uint8_t> priorities{1, 3};
};

struct PlugPlayBehaviour {
  PlugPlayRecord record;
  // Answers the query with fewer bytes than a record has.
  bool shortRecord = false;
  // The status every sub-packet of the activation answer gets instead of 1 (more) and 0 (whole); none:
  // those. `silentActiveInfo` leaves them unanswered.
  std::optional<uint8_t> activeInfoStatus;
  bool silentActiveInfo = false;
  // The answer to the Wi-Fi information (command 28).
  uint8_t wifiInfoAnswer = 0x00;
  // Called (on a background thread) once accepted Wi-Fi information arrived, with its JSON.
  std::function<void(const Value& wifiInfo)> onWifiJoined;
  // How the device takes part in an ordinary BLE Wi-Fi pairing (before it falls back to BLE-only activation).
  DualModeBehaviour dualMode;
};

class PlugPlayBleDevice : public SecurityDualModeBleDevice {
 public:
  static std::shared_ptr<PlugPlayBleDevice> create(VirtualAir& air, SecurityDeviceProfile profile,
                                                   SecurityDeviceKeys keys, PlugPlayBehaviour behaviour = {});

  // The record the device answers command 26 with.
  static Bytes recordBytes(const PlugPlayRecord& record, const SecurityDeviceKeys& keys);

  // The activation answers the device took whole, parsed (null for one that was no JSON text ending in 0x00).
  std::vector<Value> activeAnswers() const;
  // Sub-packets of command 27 received.
  size_t activeInfoSubpackets() const;
  // The Wi-Fi information payloads the device accepted, parsed, and the ones it refused as malformed.
  std::vector<Value> wifiInfos() const;
  size_t malformedWifiInfos() const;

 protected:
  std::optional<std::optional<Bytes>> variantAnswer(const SecurityDeviceCommand& command) override;
  void afterVariantAnswer(const SecurityDeviceCommand& command) override;

 private:
  void takeWifiInfo(const Value& info);

  mutable std::mutex ppMutex_;
  PlugPlayBehaviour behaviour_;
  SecurityDeviceKeys recordKeys_;
  BleSubpacketReader activeReader_{BleSubpacketReader::Repeats::ignored};
  std::optional<Bytes> wholeAnswer_;
  std::vector<Value> activeAnswers_;
  size_t activeSubpackets_ = 0;
  std::vector<Value> wifiInfos_;
  size_t malformedWifiInfos_ = 0;
  size_t transparentTaken_ = 0;
};

}  // namespace vanyx::testbed
