// A simulated Security-generation BLE device on the virtual air, written from the protocol description and
// not from the SDK's codecs: its own sub-packet framing, AES-128-CBC, CRC-16 and key derivations. It publishes
// the frame service in the layout of its protocol version (1910 below 4, FD50 from 4) and the advertisement
// characteristic, answers the device-information query of its protocol version, checks the pair request
// against the keys the test provisions, acknowledges DP commands, and sends DP and link-encryption reports
// on demand. Switches make it silent, tamper with its next frame, hide its service on the first connect or
// never accept a connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/ble/ble_subpackets.h"
#include "testbed/ble/file_transfer_target.h"
#include "testbed/ble/firmware_targets.h"
#include "testbed/ble/security_voice_side.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class SecurityChipSide;
class SecurityBigDataStore;

// What the device and the cloud share about it.
struct SecurityDeviceKeys {
  std::string uuid;       // the device uuid the app binds under
  std::string devId;      // the cloud device id
  std::string localKey;   // the cloud's local key (the app's pwd)
  std::string secretKey;  // the cloud's secret key
  std::string signHex;    // 8 hex digits
  Bytes authKey;          // 16 bytes
  Bytes srand;            // 6 bytes, sent in the device information
  // Key 1 of devices of protocol 3.3 and later, registered with the cloud (32 hex digits; empty: none).
  std::string registeredKey1Hex;
};

struct SecurityDeviceProfile {
  std::string name = "sec";
  std::string pv = "4.8";   // protocol version sent in the device information, "major.minor"
  std::string firmwareVersion = "1.0";  // software version sent in the device information, "major.minor"
  int gattVersion = 4;      // below 4: service 1910 with 2B10/2B11; else FD50 with 0001/0002
  bool bound = true;
  bool supportV2 = false;
  bool executedV2 = false;
  uint32_t capability = 0;  // the 24-bit capability word
  bool forceLink = false;   // from 4.4: the pair request must wait for link encryption
  size_t maximumMtu = 23;
  // The write characteristic takes writes with response only (the phone then hears of a refused write).
  bool writeWithResponseOnly = false;
  bool hasFirmwareCharacteristic = true;
  bool hasAdvertisementCharacteristic = true;
  // Device information flags of an encryption chip (then `setChipSide` answers commands 21-23) and of a
  // device asking for the chip check even when bound.
  bool advanceEncrypt = false;
  bool certCheck = false;
  Bytes advertisementValue;  // the advertisement characteristic's value
  // The advertisement: 0 a name only; 3 manufacturer and A201 data; 4 manufacturer and FD50 data.
  int advertVersion = 0;
  bool advertMacId = false;  // version 4: identified by MAC instead of the encrypted uuid
  std::string productId = "pidtest1";  // 8 characters
  Bytes mac{0xDC, 0x23, 0x4D, 0x01, 0x02, 0x03};
  uint16_t advertCapability = 0x0001;  // bit 0: a single-mode Security device
  // Version 4 advertisement flags beside the packed-uuid bit: bit 3 plug-and-play dual mode, with bit 4 its
  // second kind, bit 5 the device lists Wi-Fi networks.
  uint8_t advertFlags = 0;
  // Device information field chain: the Zigbee MAC (6 bytes; empty: none), the security level (none: an
  // empty field) and the feature bits (bit 0 lists Wi-Fi networks, bit 1 reports configuration states).
  Bytes zigbeeMac;
  std::optional<uint8_t> securityLevel;
  uint8_t featureBits = 0;
};

// The pair request as the device read it.
struct SecurityPairRequest {
  int layout = 0;  // 1, 2 or 3
  Bytes payload;
  bool identityMatches = false;  // pairing id, pwd prefix and device id as provisioned
  Bytes beaconKey;
  Bytes keyBlock;
  std::optional<Bytes> appFlags;  // the flag field of 4.8 and later (its length byte excluded)
  bool keyBlockMatches = false;   // local key, secret key and sign as provisioned (or absent/zeroed)
};

// One command the device decoded.
struct SecurityDeviceCommand {
  uint8_t flag = 0;
  uint32_t sn = 0;
  uint16_t type = 0;
  Bytes payload;
  Bytes iv;  // the frame's IV (empty for a plain frame)
};

class SecurityBleDevice : public SimulatedBlePeripheral {
 public:
  // The chip that answers the chip certificate commands (none: they get the plain echo).
  void setChipSide(std::shared_ptr<SecurityChipSide> chip);
  enum class Tamper { none, wrongCrc, replay, flag7, plain, subpacketGap, oversize };
  // What is wrong with the GATT database: no service at all, no frame service, a notify characteristic
  // that refuses subscriptions.
  enum class DatabaseFault { none, noServices, noFrameService, notifyRefused };

  static std::shared_ptr<SecurityBleDevice> create(VirtualAir& air, SecurityDeviceProfile profile,
                                                   SecurityDeviceKeys keys);
  SecurityBleDevice() = default;

  static BleUuid serviceUuid(int gattVersion);
  static BleUuid writeUuid(int gattVersion);
  static BleUuid notifyUuid(int gattVersion);
  static BleUuid advertisementUuid();

  // ---- what the device saw ----
  std::vector<SecurityDeviceCommand> commands() const;
  std::vector<SecurityDeviceCommand> commandsOfType(uint16_t type) const;
  std::optional<SecurityPairRequest> pairRequest() const;
  // Frames that failed the device's own checks (CRC, key).
  size_t rejectedFrames() const;

  // ---- switches ----
  void setAnswering(bool answering);
  void setPairAnswer(Bytes answer);
  // Applies to the next frame the device sends.
  void setTamper(Tamper tamper);
  void setMissingServiceOnFirstConnect(bool missing);
  // Hides the frame service for good (or shows it again).
  void setFrameServiceHidden(bool hidden);
  // The database with `fault`, until the first disconnect or for good.
  void setDatabaseFault(DatabaseFault fault, bool firstConnectOnly);
  void setNeverConnect(bool never);
  void setLinkEncrypted(bool encrypted);
  // Answers the write that completes a frame of command `type` (for Wi-Fi transport data 0x801E, of
  // transport type `transportType` only, when given; of a payload starting with `payloadPrefix` only, when
  // that is not empty) with `attError` instead of taking the frame: the device neither records nor answers
  // it (none: every write is taken). Reaches the phone only through a write with response
  // (writeWithResponseOnly); the link stays up.
  struct WriteRefusal {
    uint16_t type = 0;
    std::optional<uint16_t> transportType;
    int64_t attError = kBleAttWriteNotPermitted;
    Bytes payloadPrefix;
  };
  void setWriteRefusal(std::optional<WriteRefusal> refusal);
  // The commands whose writes were refused, oldest first.
  std::vector<SecurityDeviceCommand> refusedCommands() const;

  // ---- device-initiated frames ----
  void sendReport(uint16_t type, const Bytes& payload);
  // `message` cut into sub-packets of `subpackageSize` (`head` in front of each: 00 03 for the combo
  // transport, none for a voice token), all sent at once as frames of `type`; the phone acknowledges each.
  void sendSegmented(uint16_t type, const Bytes& head, const Bytes& message, size_t subpackageSize);
  void sendLinkEncryption(bool encrypted);

  // The 16-byte keys the device derives (for tests that forge frames the device would not send).
  Bytes sessionKey() const;

  // Advertises the profile's advertisement again (after the device dropped its link).
  void readvertise() { advertise(advertisement()); }
  // The FD50 service data of a version-4 advertisement instead of the one the profile makes (a beacon's DP
  // advert); the uuid in the manufacturer data is encrypted over it as over the usual one. None: the usual.
  void setServiceDataOverride(std::optional<Bytes> fd50);

  // ---- the firmware side ----
  // The security update of the device (commands 12 to 18), of a child node behind it (128 to 132), and the
  // version-one packets on the firmware characteristic (the end answer notified raw on the notify
  // characteristic). Any may be none.
  void setFirmwareTargets(std::shared_ptr<SecurityFirmwareTarget> device, std::shared_ptr<SecurityFirmwareTarget> child,
                          std::shared_ptr<VersionOneFirmwareTarget> versionOne);
  // The version the device restarts into once its own firmware target confirmed the end of an image: its
  // device information reports it from then on, as after a restart into that image.
  void setVersionAfterUpdate(std::string version);
  // The file-transfer side (commands 0x0070 to 0x0073); none to leave them unanswered.
  void setFileTransferTarget(std::shared_ptr<FileTransferTarget> target);
  // The voice side (0x0030-0x0037, 0x0090-0x0092), which then also sends its own frames through this device;
  // none: the voice frames are recorded only.
  void setVoiceSide(std::shared_ptr<SecurityVoiceSide> voice);
  // The stored-record side (commands 7, 8 and 10, packages sent as frames 9); none to leave them unanswered.
  void setBigDataStore(std::shared_ptr<SecurityBigDataStore> store);

  // ---- the unbound side ----
  // An unbound device becomes bound once it accepted a pair request carrying the provisioned identity and
  // keys (and answered it 00 or 02).
  bool isBound() const;
  // Refuses every connection while set (the phone's connect fails at once).
  void setRefuseConnect(bool refuse);
  // The key the cloud hands the phone for this device ("encryptedAuthKey"): the device's key 1, as hex.
  static std::string cloudEncryptedAuthKey(const SecurityDeviceProfile& profile, const SecurityDeviceKeys& keys);

  // ---- the local (offline) activation side ----
  // What the device answers to the phone's key exchange instead of its own public key.
  enum class LocalKeyFault { none, empty, notAPoint, phoneOwn };
  // The machine key the device accepts and its DP schema (JSON text).
  void setLocalActivation(std::string machineKey, std::string schemaJson);
  // What the device answers to the machine key instead of 00 (accepted) or 01 (refused); none: the check.
  void setLocalMachineKeyAnswer(std::optional<Bytes> answer);
  void setLocalKeyFault(LocalKeyFault fault);
  // Key 6, agreed with the phone (empty before the key exchange).
  Bytes localKey6() const;

  ConnectAnswer onConnectRequest(uint64_t link) override;
  void onDisconnected(uint64_t link) override;

  // Takes the phone's writes to characteristics the device itself does not serve (a service added beside
  // its own, such as the history channel's), after they were stored.
  void setExtraWriteHandler(std::function<void(const BleUuid& characteristic, const Bytes& value)> handler);

 protected:
  // A variant device's answer to a command the generic device answers with 00: none keeps that answer,
  // otherwise the answer (none: silent). Called with the device's lock held: no calls back into this class.
  virtual std::optional<std::optional<Bytes>> variantAnswer(const SecurityDeviceCommand&) { return std::nullopt; }
  // Called without the lock after a command of the variant or of a transfer was answered.
  virtual void afterVariantAnswer(const SecurityDeviceCommand&) {}
  // Sets the bound flag the device reports (a variant whose pre-activation binds nobody yet).
  void setBound(bool bound) {
    std::lock_guard lock(secMutex_);
    profile_.bound = bound;
  }
  // Takes the cloud's keys for the device (a variant activated by an answer carrying them): its session key
  // is made from them from then on.
  void installCloudKeys(const std::string& localKey, const std::string& secretKey, const std::string& signHex) {
    std::lock_guard lock(secMutex_);
    keys_.localKey = localKey;
    keys_.secretKey = secretKey;
    keys_.signHex = signHex;
  }
  // Sends a frame under the key of `flag` (a variant answering in the key of the phone's command).
  void sendFrameUnder(uint8_t flag, uint16_t type, const Bytes& payload) { sendFrame(flag, type, payload, true); }
  // Puts a variant device (made with createAs) in the state `create` leaves a device in.
  void setUp(SecurityDeviceProfile profile, SecurityDeviceKeys keys);

 public:
  void onWrite(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWriteWithoutResponse(const VirtualGattRequest& request) override;

 private:
  void buildDatabase(DatabaseFault fault);
  BleAdvertisementData advertisement() const;
  // The frame the sub-packet completes, if any.
  std::optional<Bytes> takeSubpacket(const Bytes& packet);
  // The command of a whole frame, or none when it fails the device's checks (lock held).
  std::optional<SecurityDeviceCommand> readCommand(const Bytes& frame) const;
  // Whether the write completing `frame` is refused; records the refused command (lock held).
  bool refusesWriteOf(const Bytes& frame);
  void handleFrame(const Bytes& frame);
  void answer(uint8_t flag, uint16_t type, const Bytes& payload);
  void sendFrame(uint8_t flag, uint16_t type, const Bytes& payload, bool initiated);
  std::optional<Bytes> keyOfFlag(uint8_t flag) const;
  Bytes deviceInformation() const;
  void readPairRequest(const Bytes& payload);
  // Lock held.
  void becomeBoundAfterPairRequest();
  size_t packetSize() const;
  // The phone's answers to what the device itself asked or reported (time, daylight saving, weather, the
  // network error report, the voice acknowledgements, segment acknowledgements): recorded, never answered.
  static bool isPhoneAnswerType(uint16_t type);

  mutable std::mutex secMutex_;
  SecurityDeviceProfile profile_;
  std::string versionAfterUpdate_;  // empty: the device keeps its version
  SecurityDeviceKeys keys_;
  // Reassembly of the phone's frame.
  BleSubpacketReader reader_;
  uint32_t sn_ = 0;
  uint32_t lastAppSn_ = 0;
  uint8_t seq_ = 0;
  std::vector<SecurityDeviceCommand> commands_;
  std::optional<SecurityPairRequest> pairRequest_;
  size_t rejected_ = 0;
  bool answering_ = true;
  Bytes pairAnswer_{0x00};
  Tamper tamper_ = Tamper::none;
  bool faultUntilDisconnect_ = false;
  bool neverConnect_ = false;
  std::optional<WriteRefusal> writeRefusal_;
  std::vector<SecurityDeviceCommand> refusedCommands_;
  bool linkEncrypted_ = false;
  size_t connects_ = 0;
  bool refuseConnect_ = false;
  std::string localMachineKey_;
  std::optional<Bytes> localMachineKeyAnswer_;
  std::string localSchema_;
  LocalKeyFault localKeyFault_ = LocalKeyFault::none;
  Bytes key6_;
  // Lock held.
  Bytes localKeyExchange(const Bytes& payload);
  Bytes localTransport(const Bytes& payload) const;
  std::vector<Bytes> lastNotifications_;
  std::shared_ptr<SecurityFirmwareTarget> firmware_;
  std::shared_ptr<FileTransferTarget> fileTransfer_;
  std::shared_ptr<SecurityVoiceSide> voice_;
  std::shared_ptr<SecurityBigDataStore> bigData_;
  std::shared_ptr<SecurityChipSide> chip_;
  std::shared_ptr<SecurityFirmwareTarget> childFirmware_;
  std::shared_ptr<VersionOneFirmwareTarget> versionOneFirmware_;
  std::function<void(const BleUuid&, const Bytes&)> extraWriteHandler_;
  std::optional<Bytes> fd50Override_;
  void passExtraWrite(const VirtualGattRequest& request);

  // ---- reports, transparent data and acknowledged transfers (security_ble_device_transfers.cpp) ----
 public:
  // A DP report of wire code 0x8006 or 0x8007: a 7-byte header (a 4-byte DP serial, a zero byte, the flag
  // byte, the report mode), then the DP data.
  void sendFlaggedReport(uint16_t type, uint8_t flag, uint8_t mode, const Bytes& dpData);
  // A DP report of wire code 0x8008 or 0x8009: a 5-byte header, the node type, the node information with its
  // length byte, the flag byte and the report mode, then the DP data.
  void sendNodeReport(uint16_t type, uint8_t nodeType, const Bytes& nodeInfo, uint8_t flag, uint8_t mode,
                      const Bytes& dpData);
  // Timed DP data: form 00 (13 ASCII digits of milliseconds) or form 01 (4 bytes of seconds, big- or
  // little-endian), then the DP data.
  static Bytes timedDpData(bool asciiForm, uint64_t time, bool littleEndian, const Bytes& dpData);
  // IoT transparent data: the largest package the device accepts (2 bytes), then `rest`.
  void sendIoTData(uint16_t maxPackage, const Bytes& rest);
  // App transparent data in one frame (head 00 00).
  void sendAppTransparentData(const Bytes& message);
  // App transparent data cut into sub-packages of `subpackageSize` (head 00 03 in front of each); the next
  // one goes out when the phone acknowledges the previous with status 1.
  void sendAppTransparentSubpackaged(const Bytes& message, size_t subpackageSize);
  // The phone's acknowledgements of the sub-packages sent so far.
  size_t appTransparentAcks() const;

  // Each sub-package the device receives takes the next entry as its answer's status (none: no answer at
  // all); with the script empty it answers 1 until the payload is whole, then 0.
  void setSplitAnswers(std::vector<std::optional<uint8_t>> script);
  // Payloads the device received as application data of `type`: whole frames (head 00 00) and completed
  // sub-packaged ones, heads removed.
  std::vector<Bytes> receivedPayloads(uint16_t type) const;
  // How many such payloads, without copying them (for polling loops).
  size_t receivedPayloadCount(uint16_t type) const;
  // Sub-packages of `type` received (repeats included).
  size_t receivedSubpackages(uint16_t type) const;

  // The reset with key: the key 1 (hex) and IV (hex) the phone must use for the reset command.
  void expectResetKey(const std::string& keyHex, const std::string& ivHex);
  // Reset commands decrypted under the expected key, and of those how many carried the expected IV.
  size_t resetsWithKey() const;
  size_t resetsWithExpectedIv() const;
  // The answer to a reset command (none: silent).
  void setResetAnswer(std::optional<Bytes> answer);
  // The answer to every later command of `type` (a remote-control group query 0x8033, say) instead of the
  // generic 00; none: silent. The unpair (5) and reset (6) commands, answered 00, also drop the binding.
  void setCommandAnswer(uint16_t type, std::optional<Bytes> answer);

 private:
  // Commands of the transfers; none when the generic answer applies, else the answer (none: silent).
  std::optional<std::optional<Bytes>> transferAnswer(const SecurityDeviceCommand& command, const Bytes& frame);
  std::optional<Bytes> resetKeyOfFlag(uint8_t flag) const;
  std::optional<Bytes> takeSplitSubpackage(uint16_t type, const Bytes& subpackage);
  void sendNextAppSubpackage();

  std::map<uint16_t, BleSubpacketReader> splitReceiving_;
  std::map<uint16_t, std::vector<Bytes>> receivedPayloads_;
  std::map<uint16_t, size_t> receivedSubpackages_;
  std::vector<std::optional<uint8_t>> splitScript_;
  std::vector<Bytes> appSubpackages_;
  size_t appSubpackagesSent_ = 0;
  size_t appTransparentAcks_ = 0;
  bool appNextDue_ = false;
  std::string resetKeyHex_;
  Bytes resetIv_;
  size_t resetsWithKey_ = 0;
  size_t resetsWithExpectedIv_ = 0;
  std::optional<Bytes> resetAnswer_ = Bytes{0x00};
  std::map<uint16_t, std::optional<Bytes>> commandAnswers_;
};

}  // namespace vanyx::testbed
