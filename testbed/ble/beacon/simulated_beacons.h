// Simulated beacon devices on the virtual air, written from the beacon protocols with a cipher, CRC and DP
// codec of their own. Each is a peripheral that advertises its frames and a central that hears the phone's
// adverts and obeys those meant for it.
//
// SimulatedV1Beacon: answers in 29 bytes of manufacturer data (company 07 D0), hears commands in one 128-bit
// service UUID with its MAC as local name; obeys DP commands, channel requests (serial query, activation
// success, ping, reset), the two-packet beacon key; an unpaired one announces its three activation packets.
// SimulatedQuickBeacon: 26-byte frames as thirteen 16-bit UUIDs both ways; obeys management (ping 1, reset 2)
// and DP commands, reports (7, 9, 10, 11) and checks the phone's acknowledgement of 11.
//
// Fault switches: silence, CRC-error answer, wrong key, replayed answer, serial drift.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  // Advertises activation packet 0, 1 or 2 of an unpaired device (`altered`: with other content).
  void announcePacket(int serial, bool altered = false);
  // Advertises a version 1 answer (command code, 10 parameter bytes) of its own accord.
  void sendAnswer(uint8_t cmd, const Bytes& params);
  // Advertises a shared-device DP report (command 5).
  void sendSharedReport(const Bytes& params);

  // What the device obeyed.
  std::vector<std::vector<BeaconDp>> dpCommands() const;
  std::vector<uint8_t> channelRequests() const;
  std::optional<beaconsim::Key16> beaconKey() const;
  bool wasReset() const;
  size_t answersSent() const;
  uint32_t deviceSn() const;

 private:
  SimulatedV1Beacon() = default;
  void onPhoneAdvert(const BleAdvertisementData& advert);
  void answer(uint8_t cmd, const Bytes& params);
  Bytes frame(uint8_t cmd, const Bytes& params, uint32_t clearSn, const beaconsim::Key16& key) const;
  void put(const Bytes& manufacturerData);

  Config config_;
  std::shared_ptr<SimulatedBlePeripheral> peripheral_;
  std::shared_ptr<VirtualCentralDevice> central_;
  mutable std::mutex mutex_;
  BeaconFault fault_ = BeaconFault::none;
  Bytes lastPhoneAdvert_;
  std::vector<Bytes> sent_;
  std::vector<std::vector<BeaconDp>> dps_;
  std::vector<uint8_t> channel_;
  std::optional<Bytes> keyFirstHalf_;
  std::optional<beaconsim::Key16> beaconKey_;
  bool reset_ = false;
  uint32_t answerSn_ = 100;
};

class SimulatedQuickBeacon {
 public:
  struct Config {
    std::string nodeId;     // 4 hex digits, the device's address
    std::string localKey;   // 16 characters
    std::string beaconKey;  // the home's beacon key, 32 hex digits
    uint16_t firstSn = 1;
  };
  static std::shared_ptr<SimulatedQuickBeacon> create(VirtualAir& air, Config config);
  ~SimulatedQuickBeacon();

  void setFault(BeaconFault fault);
  // Reports of its own accord (sub-commands 7, 9, 10, 11) with this 16-byte plaintext; `sn` overrides the
  // device's serial (a replayed or wrapped counter).
  void report(uint8_t subCmd, const Bytes& plain, std::optional<uint16_t> sn = std::nullopt);
  // Sends the frame it sent `index`-th (0: first) again, unchanged; a report 11 then awaits its
  // acknowledgement again.
  void replay(size_t index);
  size_t framesSent() const;

  std::vector<uint8_t> managementCodes() const;
  std::vector<Bytes> dpCommands() const;
  // Acknowledgements of report 11 whose payload matched the report.
  size_t acknowledgementsChecked() const;
  std::vector<uint16_t> phoneSerials() const;

 private:
  SimulatedQuickBeacon() = default;
  void onPhoneAdvert(const BleAdvertisementData& advert);
  Bytes frame(uint8_t subCmd, const Bytes& plain, uint16_t sn) const;
  void put(const Bytes& frame);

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
};

}  // namespace vanyx::testbed
