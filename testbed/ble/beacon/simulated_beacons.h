// Simulated beacon devices on the virtual air, written from the beacon protocols with a cipher, CRC and DP
// codec of their own. Each is a peripheral that advertises its frames and a central that hears the phone's
// adverts and obeys those meant for it.
//
// SimulatedV1Beacon: answers in 29 bytes of manufacturer data (company 07 D0), hears commands in one 128-bit
// service UUID with its MAC as local name; obeys DP commands, channel requests (serial query, activation
// success, ping, reset, agent results, the remote-control group), the two-packet beacon key, the group
// table and code-matching requests (command 8, eight slots); it also obeys commands to a group it holds
// (the group's pseudo-MAC, the group key) and pings to every device under the beacon key it was given; an
// unpaired one announces its three activation packets, and it can ask the phone as a remote control's agent.
// SimulatedQuickBeacon: 26-byte frames as thirteen 16-bit UUIDs both ways; obeys management (ping 1, reset 2,
// the group table 0xA1/0xA2/0xA3 of eight slots) and DP commands, commands to its groups (obeyed without an
// answer) and the pairing key command (it checks the key's CRC, decrypts the key under its local key, takes
// its node address and answers with the pairing answer); reports (7, 9, 10, 11) and checks the phone's
// acknowledgement of 11.
//
// Fault switches: silence, CRC-error answer, wrong key, replayed answer, serial drift.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

class SimulatedBlePeripheral;

namespace beaconsim {
using Key16 = std::array<uint8_t, 16>;
// XXTEA over big-endian words (the beacon form); `n` words, positive encrypts, negative decrypts.
void xxtea(uint32_t* words, int n, const uint32_t key[4]);
Bytes xxteaBytes(const Bytes& data, const Key16& key, bool encrypt);
// CRC-8, polynomial 0x07, initial 0, no reflection.
uint8_t crc8(const uint8_t* data, size_t size);
inline uint8_t crc8(const Bytes& data) { return crc8(data.data(), data.size()); }
// A recorded 26-byte quick frame under another serial (its clear bytes 5-6), its CRC made right again, as
// anyone on the air can: the CRC is linear (no initial or final XOR) and covers 25 bytes, so the fix is the
// CRC of the difference.
Bytes withSerial(Bytes frame, uint16_t serial);
// 16 ASCII characters, or 32 hex digits.
Key16 keyFrom(const std::string& text);
Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& bytes);
}  // namespace beaconsim

enum class BeaconFault { none, silence, crcErrorAnswer, wrongKey, replayAnswer, serialDrift };

// A DP as a beacon device decodes it: id, type, value bytes.
struct BeaconDp {
  uint8_t id = 0;
  uint8_t type = 0;
  Bytes value;
  bool operator==(const BeaconDp&) const = default;
};

class SimulatedV1Beacon {
 public:
  struct Config {
    std::string mac;        // 12 hex digits
    std::string localKey;   // 16 characters
    bool paired = true;
    uint32_t deviceSn = 2;  // the last serial the device accepted
  };
  static std::shared_ptr<SimulatedV1Beacon> create(VirtualAir& air, Config config);
  ~SimulatedV1Beacon();

  void setFault(BeaconFault fault);
  // While held, the device obeys but keeps its answers off the air (a device slow to answer); releasing
  // advertises the last answer kept.
  void holdAnswers(bool hold);
  // Advertises activation packet 0, 1 or 2 of an unpaired device (`altered`: with other content).
  void announcePacket(int serial, bool altered = false);
  // The manufacturer data of every activation packet announced, in order.
  std::vector<Bytes> announcements() const;
  // Advertises a version 1 answer (command code, 10 parameter bytes) of its own accord.
  void sendAnswer(uint8_t cmd, const Bytes& params);
  // The device counts this many answers and reports that nobody hears (it was out of hearing).
  void countUnheard(uint32_t serials);
  // Advertises a shared-device DP report (command 5).
  void sendSharedReport(const Bytes& params);
  // Asks the phone as a remote control's agent: channel answer 6 (authorisation) or 7 (check) with data.
  void sendAgentRequest(uint8_t type, const Bytes& data);
  // Holds the key of a group, so that it hears commands to that group's address while the address is in
  // its table.
  void knowGroupKey(uint8_t address, const std::string& key);
  // The remote-control handling answer echoes this action instead of the request's (none: the request's).
  void setRemoteControlEcho(std::optional<uint8_t> action);

  // What the device obeyed.
  std::vector<std::vector<BeaconDp>> dpCommands() const;
  std::vector<uint8_t> channelRequests() const;
  // The nine parameter bytes of every channel request obeyed, in order.
  std::vector<Bytes> channelParams() const;
  // The group table and the code-matching addresses (0: free slot).
  std::array<uint8_t, 8> groupSlots() const;
  std::array<uint8_t, 8> codeMatchingSlots() const;
  void setGroupSlots(const std::array<uint8_t, 8>& slots);
  // The nine parameter bytes of every command 8 obeyed (to the device or to one of its groups), in order.
  std::vector<Bytes> groupRequests() const;
  // DP commands obeyed as a member of a group: (group address, DPs).
  std::vector<std::pair<uint8_t, std::vector<BeaconDp>>> groupDpCommands() const;
  // Pings to every device obeyed.
  size_t broadcastPings() const;
  std::optional<beaconsim::Key16> beaconKey() const;
  bool wasReset() const;
  size_t answersSent() const;
  // The manufacturer data of the answer it sent `index`-th, as anyone on the air recorded it (empty: none).
  Bytes sentAnswer(size_t index) const;
  uint32_t deviceSn() const;

 private:
  SimulatedV1Beacon() = default;
  void onPhoneAdvert(const BleAdvertisementData& advert);
  void answer(uint8_t cmd, const Bytes& params);
  Bytes frame(uint8_t cmd, const Bytes& params, uint32_t clearSn, const beaconsim::Key16& key) const;
  void put(const Bytes& manufacturerData);
  // With mutex_ held.
  void obeyGroupTable(uint8_t action, const Bytes& params);
  void obeyGroupCommand(uint8_t address, uint8_t cmd, const Bytes& params);

  Config config_;
  std::shared_ptr<SimulatedBlePeripheral> peripheral_;
  std::shared_ptr<VirtualCentralDevice> central_;
  mutable std::mutex mutex_;
  BeaconFault fault_ = BeaconFault::none;
  bool holdAnswers_ = false;
  std::optional<Bytes> heldAnswer_;  // the last answer kept while held
  Bytes lastPhoneAdvert_;
  std::vector<Bytes> sent_;
  std::vector<Bytes> announcements_;
  std::vector<std::vector<BeaconDp>> dps_;
  std::vector<uint8_t> channel_;
  std::optional<Bytes> keyFirstHalf_;
  std::optional<beaconsim::Key16> beaconKey_;
  bool reset_ = false;
  static constexpr uint32_t kCounterSize = uint32_t{1} << 24;
  uint32_t answerSn_ = 100;
  std::vector<Bytes> channelParams_;
  std::array<uint8_t, 8> groups_{};
  std::array<uint8_t, 8> codeMatching_{};
  std::vector<Bytes> groupRequests_;
  std::vector<std::pair<uint8_t, std::vector<BeaconDp>>> groupDps_;
  std::vector<std::pair<uint8_t, beaconsim::Key16>> groupKeys_;
  std::optional<uint8_t> echoOverride_;
  size_t broadcastPings_ = 0;
};

class SimulatedQuickBeacon {
 public:
  struct Config {
    std::string nodeId;     // 4 hex digits, the device's address (empty until paired)
    std::string localKey;   // 16 characters
    std::string beaconKey;  // the home's beacon key, 32 hex digits (empty until paired)
    uint16_t firstSn = 1;
    std::string mac = "c0ffee000001";  // 12 hex digits
    // The first bytes of the plaintext of its pairing answer.
    Bytes pairingAnswer = {0x5A, 0x01, 0x02, 0x03};
    // What its pairing advert carries: the product id (8 characters), the device random and its encrypted
    // form (8 hex digits each) and the software version byte (high nibble, low nibble).
    std::string pid = "qpid0001";
    std::string srand = "0a0b0c0d";
    std::string encryptedSrand = "a0b0c0d0";
    uint8_t softwareVersion = 0x10;
  };
  // What the device took from a pairing key command it accepted.
  struct Pairing {
    uint8_t sn = 0;
    std::string nodeId;     // 4 lower-case hex digits
    std::string beaconKey;  // 32 lower-case hex digits
  };
  static std::shared_ptr<SimulatedQuickBeacon> create(VirtualAir& air, Config config);
  ~SimulatedQuickBeacon();

  void setFault(BeaconFault fault);
  // Advertises its pairing advert (set-network flag, header command 1) with this flag byte; a paired device
  // has none to send.
  void announcePairing(uint8_t flag = 0);
  // The next `count` valid pairing key commands for it go unanswered (each serial is heard once).
  void ignorePairings(size_t count);
  size_t pairingsIgnored() const;
  // Reports of its own accord (sub-commands 7, 9, 10, 11) with this 16-byte plaintext; `sn` overrides the
  // device's serial (a replayed or wrapped counter).
  void report(uint8_t subCmd, const Bytes& plain, std::optional<uint16_t> sn = std::nullopt);
  // Sends the frame it sent `index`-th (0: first) again, unchanged; a report 11 then awaits its
  // acknowledgement again.
  void replay(size_t index);
  size_t framesSent() const;
  // The frame it sent `index`-th, as anyone on the air recorded it (empty when there is none).
  Bytes sentFrame(size_t index) const;

  std::vector<uint8_t> managementCodes() const;
  std::vector<Bytes> dpCommands() const;
  // Holds the key of a group's DP commands (commands to its groups under the home key need none).
  void knowGroupKey(uint8_t address, const std::string& key);
  std::array<uint8_t, 8> groupSlots() const;
  void setGroupSlots(const std::array<uint8_t, 8>& slots);
  // DP plaintexts obeyed as a member of a group: (group address, 16 bytes).
  std::vector<std::pair<uint8_t, Bytes>> groupDpCommands() const;
  // Pairing key commands accepted, and those refused (wrong MAC, frame CRC, key CRC).
  std::vector<Pairing> pairings() const;
  size_t pairingsRefused() const;
  // Acknowledgements of report 11 whose payload matched the report.
  size_t acknowledgementsChecked() const;
  std::vector<uint16_t> phoneSerials() const;

 private:
  SimulatedQuickBeacon() = default;
  void onPhoneAdvert(const BleAdvertisementData& advert);
  Bytes frame(uint8_t subCmd, const Bytes& plain, uint16_t sn, uint8_t header = 0x0B) const;
  void put(const Bytes& frame);
  // With mutex_ held.
  void obeyPairing(const Bytes& data);
  void obeyGroupCommand(uint8_t address, uint8_t sub, const Bytes& cipher, uint8_t check);
  Bytes groupAnswer(uint8_t code) const;

  Config config_;
  std::shared_ptr<SimulatedBlePeripheral> peripheral_;
  std::shared_ptr<VirtualCentralDevice> central_;
  mutable std::mutex mutex_;
  BeaconFault fault_ = BeaconFault::none;
  Bytes lastPhoneFrame_;
  struct Sent {
    Bytes frame;
    uint8_t subCmd;
    Bytes plain;
  };
  std::vector<Sent> sent_;
  uint16_t sn_ = 1;
  std::vector<uint8_t> management_;
  std::vector<Bytes> dps_;
  std::vector<uint16_t> phoneSerials_;
  std::optional<Bytes> awaitingAck_;
  size_t acksChecked_ = 0;
  std::array<uint8_t, 8> groups_{};
  std::vector<std::pair<uint8_t, beaconsim::Key16>> groupKeys_;
  std::vector<std::pair<uint8_t, Bytes>> groupDps_;
  std::vector<Pairing> pairings_;
  size_t pairingsRefused_ = 0;
  size_t pairingsToIgnore_ = 0;
  size_t pairingsIgnored_ = 0;
};

}  // namespace vanyx::testbed
