/*
 * Plays beacon devices of two protocols, version 1 and quick, on the virtual air. Each device
 * listens with a scanning central and speaks by advertising through its peripheral. A phone advert
 * enters onPhoneAdvert, which drops repeats, picks a key, deciphers with XXTEA and checks CRC-8
 * values, then changes the device's state, records the command and puts an answer on air. Public
 * methods take mutex_; inner steps such as frame, put and answer rely on it being held.
 */
#include "testbed/ble/beacon/simulated_beacons.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/base64.h"
#include "foundation/gcc12_copy_warnings.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {
namespace beaconsim {

// XXTEA in place: n above 1 encrypts n words, n below -1 decrypts -n words, and values between
// leave v alone. Four words get 6 + 52 / 4 = 19 rounds.
void xxtea(uint32_t* v, int n, const uint32_t key[4]) {
  constexpr uint32_t kDelta = 0x9E3779B9;
  // Mixes both neighbours with the running sum and one key word; (p & 3) ^ e stays within 0 to 3,
  // so it fits the four-word key.
  auto mx = [&](uint32_t sum, uint32_t y, uint32_t z, int p, uint32_t e) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
  };
  if (n > 1) {
    uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
    while (rounds-- > 0) {
      sum += kDelta;
      const uint32_t e = (sum >> 2) & 3;
      // Declared outside the loop because the step after it needs the final value, n - 1, to
      // choose its key word.
      int p;
      for (p = 0; p < n - 1; ++p) {
        y = v[p + 1];
        z = v[p] += mx(sum, y, z, p, e);
      }
      y = v[0];
      z = v[n - 1] += mx(sum, y, z, p, e);
    }
  } else if (n < -1) {
    n = -n;
    // Starts at the sum encryption ended with and counts down; the product wraps modulo 2^32 just
    // as the repeated addition does.
    uint32_t rounds = 6 + 52 / n, sum = rounds * kDelta, y = v[0], z;
    while (rounds-- > 0) {
      const uint32_t e = (sum >> 2) & 3;
      int p;
      // Goes from last to first, because each word was encrypted after its left neighbour had
      // changed. The loop leaves p at 0 for the step on v[0].
      for (p = n - 1; p > 0; --p) {
        z = v[p - 1];
        y = v[p] -= mx(sum, y, z, p, e);
      }
      z = v[n - 1];
      y = v[0] -= mx(sum, y, z, p, e);
      sum -= kDelta;
    }
  }
}

// Ciphers bytes as big-endian words: 01 02 03 04 becomes 0x01020304. Input shorter than two words,
// or not a multiple of four bytes, comes back unchanged.
Bytes xxteaBytes(const Bytes& data, const Key16& key, bool encrypt) {
  if (data.size() % 4 != 0 || data.size() < 8) return data;
  std::vector<uint32_t> words(data.size() / 4);
  auto pack = [](const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  for (size_t i = 0; i < words.size(); ++i) words[i] = pack(&data[4 * i]);
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = pack(&key[4 * i]);
  const int n = static_cast<int>(words.size());
  xxtea(words.data(), encrypt ? n : -n, k);
  Bytes out(data.size());
  for (size_t i = 0; i < words.size(); ++i) {
    out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
  return out;
}

// CRC-8 with polynomial 0x07, top bit first: the single byte 0x01 gives 0x07, empty input gives 0.
// Starting from 0 with no final XOR makes it linear, which withSerial depends on.
uint8_t crc8(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Gives a 26-byte quick frame another serial without needing a key. The CRC of an XOR is the XOR
// of the CRCs, so XORing byte 25 with the CRC of the changed bits corrects it. From serial 1 to 3
// the difference is 0x02 in byte 6 alone.
Bytes withSerial(Bytes frame, uint16_t serial) {
  Bytes difference(25, 0);
  difference[5] = static_cast<uint8_t>(frame[5] ^ (serial >> 8));
  difference[6] = static_cast<uint8_t>(frame[6] ^ (serial & 0xFF));
  frame[5] = static_cast<uint8_t>(serial >> 8);
  frame[6] = static_cast<uint8_t>(serial & 0xFF);
  frame[25] ^= crc8(difference);
  return frame;
}

// A leftover last digit is dropped, so "abc" gives only 0xAB. std::stoi throws on a pair with no
// number in it.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The length decides the reading: 16 characters are the key bytes themselves, even if they look
// like hex. Other text must decode to 16 bytes, so an empty text throws.
Key16 keyFrom(const std::string& text) {
  Key16 key{};
  if (text.size() == 16) {
    std::copy(text.begin(), text.end(), key.begin());
  } else {
    const Bytes bytes = fromHex(text);
    if (bytes.size() != 16) throw std::invalid_argument("a beacon key is 16 characters or 32 hex digits");
    std::copy(bytes.begin(), bytes.end(), key.begin());
  }
  return key;
}

}  // namespace beaconsim

using namespace beaconsim;

namespace {

// The long DP form of version 1 parameters: id, type, length, value; a zero id ends the list.
std::vector<BeaconDp> decodeLongDps(const Bytes& params) {
  std::vector<BeaconDp> dps;
  size_t i = 0;
  // Needs three header bytes and a non-zero id. In 01 01 01 05 00 the first DP takes four bytes
  // and the zero at index 4 ends the list.
  while (i + 3 <= params.size() && params[i] != 0) {
    BeaconDp dp{params[i], params[i + 1], {}};
    const size_t len = params[i + 2];
    // A length running past the end stops the reading; DPs already read are kept.
    if (i + 3 + len > params.size()) break;
    dp.value.assign(params.begin() + static_cast<std::ptrdiff_t>(i + 3),
                    params.begin() + static_cast<std::ptrdiff_t>(i + 3 + len));
    dps.push_back(dp);
    i += 3 + len;
  }
  return dps;
}

Key16 otherKey() { return keyFrom("NotTheDevicesKey"); }

}  // namespace

// ---------------- version 1 ----------------

std::shared_ptr<SimulatedV1Beacon> SimulatedV1Beacon::create(VirtualAir& air, Config config) {
  std::shared_ptr<SimulatedV1Beacon> device(new SimulatedV1Beacon());
  device->config_ = std::move(config);
  device->peripheral_ = SimulatedBlePeripheral::create(air);
  device->central_ = air.addCentral();
  // Held weakly so that the scan callback, kept by a central the device owns, doesn't keep the
  // device alive and its destructor from running.
  std::weak_ptr<SimulatedV1Beacon> weak = device;
  device->central_->startScan([weak](const BleAdvertisementData& advert, int) {
    if (auto self = weak.lock()) self->onPhoneAdvert(advert);
  });
  return device;
}

SimulatedV1Beacon::~SimulatedV1Beacon() {
  if (central_) central_->stopScan();
}

void SimulatedV1Beacon::setFault(BeaconFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  // Moves the serial once per call, and a later fault doesn't undo it. From 100 it goes to 5100,
  // so a phone serial of 101 is then answered as already used.
  if (fault == BeaconFault::serialDrift) config_.deviceSn += 5000;
}

// Lays out two fixed bytes, the command in six bits, the MAC, the serial in clear and 16 ciphered
// bytes. Those hold the serial again, ten parameter bytes (zero-filled or cut), a CRC-8 of the
// first 14 bytes and a zero.
Bytes SimulatedV1Beacon::frame(uint8_t cmd, const Bytes& params, uint32_t clearSn, const Key16& key) const {
  Bytes plain(16, 0);
  plain[0] = static_cast<uint8_t>(clearSn >> 24);
  plain[1] = static_cast<uint8_t>(clearSn >> 16);
  plain[2] = static_cast<uint8_t>(clearSn >> 8);
  plain[3] = static_cast<uint8_t>(clearSn);
  for (size_t i = 0; i < 10 && i < params.size(); ++i) plain[4 + i] = params[i];
  plain[14] = crc8(plain.data(), 14);
  const Bytes cipher = xxteaBytes(plain, key, true);
  Bytes out = {0x07, 0xD0, static_cast<uint8_t>(cmd & 0x3F)};
  const Bytes mac = fromHex(config_.mac);
  out.insert(out.end(), mac.begin(), mac.end());
  out.push_back(static_cast<uint8_t>(clearSn >> 24));
  out.push_back(static_cast<uint8_t>(clearSn >> 16));
  out.push_back(static_cast<uint8_t>(clearSn >> 8));
  out.push_back(static_cast<uint8_t>(clearSn));
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

void SimulatedV1Beacon::put(const Bytes& manufacturerData) {
  BleAdvertisementData advert;
  advert.manufacturerData = manufacturerData;
  peripheral_->advertise(advert);
}

void SimulatedV1Beacon::answer(uint8_t cmd, const Bytes& params) {
  // Runs with mutex_ held.
  if (fault_ == BeaconFault::silence) return;
  // With nothing sent yet, the first answer is built as usual and later calls repeat it. A repeat
  // isn't recorded, doesn't move the counter and ignores holdAnswers.
  if (fault_ == BeaconFault::replayAnswer && !sent_.empty()) {
    put(sent_.back());
    return;
  }
  const Key16 key = fault_ == BeaconFault::wrongKey ? otherKey() : keyFrom(config_.localKey);
  // One 24-bit counter for answers and reports: it starts again at 0.
  answerSn_ = (answerSn_ + 1) % kCounterSize;
  const Bytes data = frame(cmd, params, answerSn_, key);
  // Recorded before the hold is looked at, so answersSent counts held answers too. Only one is
  // held; a second replaces it.
  sent_.push_back(data);
  if (holdAnswers_) {
    heldAnswer_ = data;
    return;
  }
  put(data);
}

// Moves the counter as if answers had gone out and been missed: from 10, a count of 5 makes the
// next answer carry 16.
void SimulatedV1Beacon::countUnheard(uint32_t serials) {
  std::lock_guard lock(mutex_);
  answerSn_ = (answerSn_ + serials) % kCounterSize;
}

void SimulatedV1Beacon::holdAnswers(bool hold) {
  std::lock_guard lock(mutex_);
  holdAnswers_ = hold;
  if (hold) return;
  if (auto held = std::exchange(heldAnswer_, std::nullopt)) put(*held);
}

// The locking way into answer; code that already holds mutex_, such as onPhoneAdvert, calls answer
// itself.
void SimulatedV1Beacon::sendAnswer(uint8_t cmd, const Bytes& params) {
  std::lock_guard lock(mutex_);
  answer(cmd, params);
}

void SimulatedV1Beacon::sendSharedReport(const Bytes& params) { sendAnswer(5, params); }

// Serial 2 fills the ten bytes with 0x12; the altered form keeps the serial but carries 0xEE,
// giving two contents under one serial. It bypasses answer, so faults, holds and answerSn_ play no
// part.
void SimulatedV1Beacon::announcePacket(int serial, bool altered) {
  std::lock_guard lock(mutex_);
  Bytes params(10, static_cast<uint8_t>(altered ? 0xEE : 0x10 + serial));
  const Bytes advert = frame(1, params, static_cast<uint32_t>(serial), keyFrom(config_.localKey));
  announcements_.push_back(advert);
  put(advert);
}

std::vector<Bytes> SimulatedV1Beacon::announcements() const {
  std::lock_guard lock(mutex_);
  return announcements_;
}

// The type takes the first of the ten parameter bytes that frame keeps, which leaves room for nine
// bytes of data.
void SimulatedV1Beacon::sendAgentRequest(uint8_t type, const Bytes& data) {
  Bytes params = {type};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  params.insert(params.end(), data.begin(), data.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  sendAnswer(4, params);
}

// Gives a key, not membership: onPhoneAdvert also wants the address in groups_. Of several keys
// for one address, the last added is used.
void SimulatedV1Beacon::knowGroupKey(uint8_t address, const std::string& key) {
  std::lock_guard lock(mutex_);
  groupKeys_.emplace_back(address, keyFrom(key));
}

void SimulatedV1Beacon::setRemoteControlEcho(std::optional<uint8_t> action) {
  std::lock_guard lock(mutex_);
  echoOverride_ = action;
}

namespace {

// Adds the non-zero addresses to free slots (an address held once), or removes them.
void v1SimAddTo(std::array<uint8_t, 8>& slots, const Bytes& addresses) {
  // Zero marks a free slot, so it can't be an address. Adding 5 and 7 to {5, 0, 0, ...} gives {5,
  // 7, 0, ...}; when all eight slots are taken, the address is dropped.
  for (uint8_t a : addresses) {
    if (a == 0 || std::find(slots.begin(), slots.end(), a) != slots.end()) continue;
    auto free = std::find(slots.begin(), slots.end(), 0);
    if (free != slots.end()) *free = a;
  }
}
// Clears the slot in place, so the other addresses keep their positions and a later add can fill
// the gap.
void v1SimRemoveFrom(std::array<uint8_t, 8>& slots, const Bytes& addresses) {
  for (uint8_t a : addresses) {
    if (a == 0) continue;
    std::replace(slots.begin(), slots.end(), a, uint8_t{0});
  }
}

}  // namespace

// Params must hold the action and eight addresses, nine bytes. Actions 0 and 5 add, 1 and 6
// remove, 4 adds to the code-matching list, and others, 3 included, change nothing. The answer is
// built last and shows the resulting table.
void SimulatedV1Beacon::obeyGroupTable(uint8_t action, const Bytes& params) {
  groupRequests_.push_back(params);
  const Bytes addresses(params.begin() + 1, params.begin() + 9);
  switch (action) {
    case 0:
    case 5:
      v1SimAddTo(groups_, addresses);
      break;
    case 1:
    case 6:
      v1SimRemoveFrom(groups_, addresses);
      break;
    case 4:
      v1SimAddTo(codeMatching_, addresses);
      break;
    default:
      break;
  }
  // Answer 2: the group table; answer 3: the code-matching addresses.
  const bool codeMatching = action == 3 || action == 4;
  Bytes answerParams = {static_cast<uint8_t>(codeMatching ? 3 : 2)};
  const auto& table = codeMatching ? codeMatching_ : groups_;
  answerParams.insert(answerParams.end(), table.begin(), table.end());
  answer(9, answerParams);
}

// Obeys without answering. Command 8 with action 1 clears the address given in params[1].
void SimulatedV1Beacon::obeyGroupCommand(uint8_t address, uint8_t cmd, const Bytes& params) {
  if (cmd == 7) {
    groupDps_.emplace_back(address, decodeLongDps(params));
  } else if (cmd == 8 && params[0] == 1) {
    groupRequests_.push_back(params);
    v1SimRemoveFrom(groups_, Bytes{params[1]});
  }
}

void SimulatedV1Beacon::onPhoneAdvert(const BleAdvertisementData& advert) {
  // The cipher travels as one 128-bit service UUID, bytes reversed, and the local name is the
  // base64 text of the six-byte target address.
  if (advert.serviceUuids.size() != 1 || advert.serviceUuids[0].byteWidth() != 16 || !advert.localName) return;
  auto macBytes = vanyxsdk_base64Decode(*advert.localName);
  if (!macBytes || macBytes->size() != 6) return;
  Bytes cipher = advert.serviceUuids[0].data();
  std::reverse(cipher.begin(), cipher.end());
  std::lock_guard lock(mutex_);
  // The phone repeats its advert every interval: each command is obeyed once.
  if (cipher == lastPhoneAdvert_) return;
  const Bytes mac = fromHex(config_.mac);
  // The target decides the key: the own MAC means the local key, six 0xFF bytes the beacon key,
  // and five 0xFF bytes plus an address that group's key. FF FF FF FF FF 03 is group 3.
  const bool toMe = *macBytes == mac;
  const bool toEveryone = *macBytes == Bytes(6, 0xFF);
  const bool toGroup = !toMe && !toEveryone && std::all_of(macBytes->begin(), macBytes->begin() + 5,
                                                           [](uint8_t b) { return b == 0xFF; });
  std::optional<Key16> key;
  if (toMe) {
    key = keyFrom(config_.localKey);
  } else if (toEveryone) {
    key = beaconKey_;
  } else if (toGroup) {
    const uint8_t address = (*macBytes)[5];
    if (std::find(groups_.begin(), groups_.end(), address) == groups_.end()) return;
    for (const auto& [a, k] : groupKeys_) {
      if (a == address) key = k;
    }
  }
  // Returning before the advert is remembered matters: when the key arrives later, a repeat of the
  // same advert is still obeyed.
  if (!key) return;
  lastPhoneAdvert_ = cipher;
  // The plain block holds the command in byte 0, a CRC-8 of the target address in 1, the serial in
  // 2 to 4, nine parameter bytes from 5, and a CRC-8 of bytes 1 to 13 in 14.
  const Bytes plain = xxteaBytes(cipher, *key, false);
  const uint8_t cmd = plain[0] & 0x3F;
  const bool macOk = plain[1] == crc8(*macBytes);
  const bool crcOk = plain[14] == crc8(plain.data() + 1, 13);
  if (!macOk) return;
  const uint32_t sn = (uint32_t{plain[2]} << 16) | (uint32_t{plain[3]} << 8) | plain[4];
  const Bytes params(plain.begin() + 5, plain.begin() + 14);
  if (toGroup || toEveryone) {
    // Group and broadcast serials are random: the per-device counter does not apply, and nobody answers a
    // bad frame sent to many.
    if (!crcOk) return;
    if (toGroup) {
      obeyGroupCommand((*macBytes)[5], cmd, params);
    } else if (cmd == 3 && params[0] == 2) {
      ++broadcastPings_;
      answer(4, Bytes{2});
    }
    return;
  }
  // Under crcErrorAnswer good frames are refused too, before deviceSn moves, so the phone's serial
  // stays unused.
  if (!crcOk || fault_ == BeaconFault::crcErrorAnswer) {
    answer(4, Bytes{4});
    return;
  }
  // Stands before the serial check because the key packets use the fixed serials 0 and 1, which a
  // device past serial 1 would turn away as used.
  if (cmd == 2) {
    // The beacon key in two packets: serial 0 (tp bit 7) with bytes 0-8, serial 1 with 9-15, 0 and the CRC.
    if (sn == 0 && (plain[15] & 0x80)) {
      keyFirstHalf_ = params;
    } else if (sn == 1 && keyFirstHalf_) {
      // Nine bytes from the first packet and seven from this one make the 16-byte key; params[8]
      // is the CRC over all 16.
      Bytes beacon = *keyFirstHalf_;
      beacon.insert(beacon.end(), params.begin(), params.begin() + 7);
      if (crc8(beacon) == params[8]) {
        Key16 k{};
        std::copy(beacon.begin(), beacon.end(), k.begin());
        beaconKey_ = k;
        answer(4, Bytes{3});
      }
      // Dropped whether or not the CRC matched, so another try has to start with serial 0 again.
      keyFirstHalf_.reset();
    }
    return;
  }
  // Serials must rise but may skip. With deviceSn at 100, serial 100 is answered with 0 and then
  // 00 00 64, while 101 or 150 is taken.
  if (sn <= config_.deviceSn) {
    // A serial the device has used: it tells the phone where it stands.
    const uint32_t at = config_.deviceSn;
    answer(4, Bytes{0, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)});
    return;
  }
  // Stored before the command is obeyed, so the serial query below answers with its own serial.
  config_.deviceSn = sn;
  if (cmd == 7) {
    dps_.push_back(decodeLongDps(params));
    Bytes report(params.begin(), params.end());
    answer(6, report);
  } else if (cmd == 8) {
    obeyGroupTable(params[0], params);
  } else if (cmd == 3) {
    // Recorded ahead of the switch, so requests the device doesn't act on are listed too.
    channel_.push_back(params[0]);
    channelParams_.push_back(params);
    switch (params[0]) {
      case 0: {
        const uint32_t at = config_.deviceSn;
        answer(4, Bytes{0, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)});
        break;
      }
      case 1:
        config_.paired = true;
        answer(4, Bytes{1});
        break;
      case 2:
        answer(4, Bytes{2});
        break;
      case 3:
        reset_ = true;
        answer(4, Bytes{5});
        break;
      case 8:
        // Handled (0), echoing the action it handled.
        answer(4, Bytes{8, 0, echoOverride_.value_or(params[1])});
        break;
      default:
        break;
    }
  }
}

// This getter and those after it return copies made under mutex_, so a caller can walk them while
// new adverts come in.
std::vector<std::vector<BeaconDp>> SimulatedV1Beacon::dpCommands() const {
  std::lock_guard lock(mutex_);
  return dps_;
}
std::vector<uint8_t> SimulatedV1Beacon::channelRequests() const {
  std::lock_guard lock(mutex_);
  return channel_;
}
std::vector<Bytes> SimulatedV1Beacon::channelParams() const {
  std::lock_guard lock(mutex_);
  return channelParams_;
}
std::array<uint8_t, 8> SimulatedV1Beacon::groupSlots() const {
  std::lock_guard lock(mutex_);
  return groups_;
}
std::array<uint8_t, 8> SimulatedV1Beacon::codeMatchingSlots() const {
  std::lock_guard lock(mutex_);
  return codeMatching_;
}
void SimulatedV1Beacon::setGroupSlots(const std::array<uint8_t, 8>& slots) {
  std::lock_guard lock(mutex_);
  groups_ = slots;
}
std::vector<Bytes> SimulatedV1Beacon::groupRequests() const {
  std::lock_guard lock(mutex_);
  return groupRequests_;
}
std::vector<std::pair<uint8_t, std::vector<BeaconDp>>> SimulatedV1Beacon::groupDpCommands() const {
  std::lock_guard lock(mutex_);
  return groupDps_;
}
size_t SimulatedV1Beacon::broadcastPings() const {
  std::lock_guard lock(mutex_);
  return broadcastPings_;
}
std::optional<Key16> SimulatedV1Beacon::beaconKey() const {
  std::lock_guard lock(mutex_);
  return beaconKey_;
}
bool SimulatedV1Beacon::wasReset() const {
  std::lock_guard lock(mutex_);
  return reset_;
}
size_t SimulatedV1Beacon::answersSent() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}
Bytes SimulatedV1Beacon::sentAnswer(size_t index) const {
  std::lock_guard lock(mutex_);
  return index < sent_.size() ? sent_[index] : Bytes();
}
// The last phone serial taken, drift included; the device's own answers count on answerSn_.
uint32_t SimulatedV1Beacon::deviceSn() const {
  std::lock_guard lock(mutex_);
  return config_.deviceSn;
}

// ---------------- quick beacon ----------------

std::shared_ptr<SimulatedQuickBeacon> SimulatedQuickBeacon::create(VirtualAir& air, Config config) {
  std::shared_ptr<SimulatedQuickBeacon> device(new SimulatedQuickBeacon());
  // firstSn has to be read before the next line moves config away.
  device->sn_ = config.firstSn;
  device->config_ = std::move(config);
  device->peripheral_ = SimulatedBlePeripheral::create(air);
  device->central_ = air.addCentral();
  std::weak_ptr<SimulatedQuickBeacon> weak = device;
  device->central_->startScan([weak](const BleAdvertisementData& advert, int) {
    if (auto self = weak.lock()) self->onPhoneAdvert(advert);
  });
  return device;
}

SimulatedQuickBeacon::~SimulatedQuickBeacon() {
  if (central_) central_->stopScan();
}

void SimulatedQuickBeacon::setFault(BeaconFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

// Builds 26 bytes: header, two node bytes, 80 00, serial, sub-command, CRC-8 of the plain bytes,
// 16 masked cipher bytes and a frame CRC. The beacon key must be set, or keyFrom throws.
Bytes SimulatedQuickBeacon::frame(uint8_t subCmd, const Bytes& plainIn, uint16_t sn, uint8_t header) const {
  Bytes plain = plainIn;
  plain.resize(16, 0);
  const Key16 home = keyFrom(config_.beaconKey);
  // wrongKey changes the cipher alone. Mask and frame CRC are made as usual, so the frame passes
  // its outer check and comes out wrong only when deciphered.
  const Key16 cipherKey = fault_ == BeaconFault::wrongKey ? otherKey() : home;
  const Bytes cipher = xxteaBytes(plain, cipherKey, true);
  Bytes out = {header};  // 0x0B: addressed by node, ttl 11
  const Bytes src = fromHex(config_.nodeId);
  out.insert(out.end(), src.begin(), src.end());
  out.push_back(0x80);
  out.push_back(0x00);
  out.push_back(static_cast<uint8_t>(sn >> 8));
  out.push_back(static_cast<uint8_t>(sn));
  out.push_back(subCmd);
  out.push_back(crc8(plain));
  // The frame CRC covers the header without its two low bits (0x0B counts as 0x08) and the cipher
  // before masking, so a receiver has to unmask first.
  Bytes covered = {static_cast<uint8_t>(out[0] & 0xFC)};
  covered.insert(covered.end(), out.begin() + 1, out.end());
  covered.insert(covered.end(), cipher.begin(), cipher.end());
  for (size_t i = 0; i < 16; ++i) out.push_back(cipher[i] ^ home[i]);
  out.push_back(crc8(covered));
  return out;
}

void SimulatedQuickBeacon::put(const Bytes& data) {
  BleAdvertisementData advert;
  // Packs 26 bytes into 13 short UUIDs, low byte first: 0B 12 becomes 0x120B.
  for (size_t i = 0; i < 13; ++i) {
    advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(data[2 * i + 1] << 8 | data[2 * i])));
  }
  peripheral_->advertise(advert);
}

void SimulatedQuickBeacon::ignorePairings(size_t count) {
  std::lock_guard lock(mutex_);
  pairingsToIgnore_ = count;
}

size_t SimulatedQuickBeacon::pairingsIgnored() const {
  std::lock_guard lock(mutex_);
  return pairingsIgnored_;
}

void SimulatedQuickBeacon::announcePairing(uint8_t flag) {
  std::lock_guard lock(mutex_);
  if (!config_.beaconKey.empty() || fault_ == BeaconFault::silence) return;
  // Header: set-network flag, header command 1, ttl 11; then srand, MAC, product id, software version,
  // flag, encrypted srand and a CRC-8 of the bytes before it, the ttl bits left out as in every frame.
  Bytes out = {0x8B};
  const Bytes srand = fromHex(config_.srand);
  out.insert(out.end(), srand.begin(), srand.end());
  const Bytes mac = fromHex(config_.mac);
  out.insert(out.end(), mac.begin(), mac.end());
  std::string pid = config_.pid;
  pid.resize(8, ' ');
  out.insert(out.end(), pid.begin(), pid.end());
  out.push_back(config_.softwareVersion);
  out.push_back(flag);
  const Bytes encrypted = fromHex(config_.encryptedSrand);
  out.insert(out.end(), encrypted.begin(), encrypted.end());
  // Fixes the length so that the CRC lands in byte 25 and put finds its 26 bytes.
  out.resize(25, 0);
  Bytes covered = out;
  covered[0] &= 0xFC;
  out.push_back(crc8(covered));
  sent_.push_back({out, 0, {}});
  put(out);
}

// A given serial is used as it is and leaves sn_ alone, which allows repeated or out-of-order
// serials.
void SimulatedQuickBeacon::report(uint8_t subCmd, const Bytes& plain, std::optional<uint16_t> sn) {
  std::lock_guard lock(mutex_);
  if (fault_ == BeaconFault::silence) return;
  const uint16_t serial = sn ? *sn : sn_++;
  Bytes padded = plain;
  padded.resize(16, 0);
  // Sub-command 11 waits for an acknowledgement returning the same 16 bytes, so the padded form is
  // kept. A newer report replaces the awaited one.
  if (subCmd == 11) awaitingAck_ = padded;
  const Bytes data = frame(subCmd, padded, serial);
  sent_.push_back({data, subCmd, padded});
  put(data);
}

// Repeats a recorded frame with its old serial and waits for its acknowledgement again. The
// silence fault isn't consulted, and an index past the end does nothing.
void SimulatedQuickBeacon::replay(size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= sent_.size()) return;
  const Sent again = sent_[index];
  if (again.subCmd == 11) awaitingAck_ = again.plain;
  put(again.frame);
}

size_t SimulatedQuickBeacon::framesSent() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}

Bytes SimulatedQuickBeacon::sentFrame(size_t index) const {
  std::lock_guard lock(mutex_);
  return index < sent_.size() ? sent_[index].frame : Bytes();
}

void SimulatedQuickBeacon::knowGroupKey(uint8_t address, const std::string& key) {
  std::lock_guard lock(mutex_);
  groupKeys_.emplace_back(address, keyFrom(key));
}

std::array<uint8_t, 8> SimulatedQuickBeacon::groupSlots() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

void SimulatedQuickBeacon::setGroupSlots(const std::array<uint8_t, 8>& slots) {
  std::lock_guard lock(mutex_);
  groups_ = slots;
}

std::vector<std::pair<uint8_t, Bytes>> SimulatedQuickBeacon::groupDpCommands() const {
  std::lock_guard lock(mutex_);
  return groupDps_;
}

std::vector<SimulatedQuickBeacon::Pairing> SimulatedQuickBeacon::pairings() const {
  std::lock_guard lock(mutex_);
  return pairings_;
}

size_t SimulatedQuickBeacon::pairingsRefused() const {
  std::lock_guard lock(mutex_);
  return pairingsRefused_;
}

Bytes SimulatedQuickBeacon::groupAnswer(uint8_t code) const {
  Bytes answer = {code};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  answer.insert(answer.end(), groups_.begin(), groups_.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  return answer;
}

void SimulatedQuickBeacon::obeyPairing(const Bytes& data) {
  // Header, then the MAC's last four bytes, the serial, the node address, the key's CRC-8, the key under
  // the local key, then the frame CRC.
  Bytes covered = {static_cast<uint8_t>(data[0] & 0xFC)};
  covered.insert(covered.end(), data.begin() + 1, data.begin() + 25);
  const Bytes mac = fromHex(config_.mac);
  if (crc8(covered) != data[25] || !std::equal(mac.end() - 4, mac.end(), data.begin() + 1)) {
    ++pairingsRefused_;
    return;
  }
  const Bytes key = xxteaBytes(Bytes(data.begin() + 9, data.begin() + 25), keyFrom(config_.localKey), false);
  // Shows whether the local key fitted: a key encrypted under another one would almost surely miss
  // this CRC.
  if (crc8(key) != data[8]) {
    ++pairingsRefused_;
    return;
  }
  // Comes after the checks, so only good pairings use up the count. The device stays unpaired, and
  // a retry must differ in some byte because onPhoneAdvert drops exact repeats.
  if (pairingsToIgnore_ > 0) {
    --pairingsToIgnore_;
    ++pairingsIgnored_;
    return;
  }
  Pairing pairing{data[5], toHex(Bytes(data.begin() + 6, data.begin() + 8)), toHex(key)};
  // Node address and key are stored before the answer is built, as frame reads both from config_.
  config_.nodeId = pairing.nodeId;
  config_.beaconKey = pairing.beaconKey;
  pairings_.push_back(pairing);
  // The pairing answer: set-network flag, header command 3, sub-command 0, from the new node address,
  // under the beacon key just taken.
  Bytes plain = config_.pairingAnswer;
  plain.resize(16, 0);
  const Bytes f = frame(0, plain, sn_++, 0x9B);
  sent_.push_back({f, 0, plain});
  put(f);
}

void SimulatedQuickBeacon::obeyGroupCommand(uint8_t address, uint8_t sub, const Bytes& cipher, uint8_t check) {
  // Commands to a group are obeyed without an answer.
  std::vector<Key16> keys;
  for (const auto& [a, k] : groupKeys_) {
    if (a == address) keys.push_back(k);
  }
  // Nothing in the frame says which key was used, so the group's keys are tried first and the home
  // key last; the CRC of the plain bytes picks the match.
  keys.push_back(keyFrom(config_.beaconKey));
  for (const auto& key : keys) {
    const Bytes plain = xxteaBytes(cipher, key, false);
    if (crc8(plain) != check) continue;
    if (sub == 5) {
      groupDps_.emplace_back(address, plain);
      return;
    }
    if (sub == 1 && plain[0] == 0xA2) {
      std::replace(groups_.begin(), groups_.end(), address, uint8_t{0});
      return;
    }
  }
}

void SimulatedQuickBeacon::onPhoneAdvert(const BleAdvertisementData& advert) {
  if (advert.serviceUuids.size() != 13) return;
  Bytes data;
  for (const auto& uuid : advert.serviceUuids) {
    auto value = uuid.shortValue16();
    if (!value) return;
    data.push_back(static_cast<uint8_t>(*value & 0xFF));
    data.push_back(static_cast<uint8_t>(*value >> 8));
  }
  std::lock_guard lock(mutex_);
  if (data == lastPhoneFrame_) return;
  lastPhoneFrame_ = data;
  // Bits 3 to 6 of the header: 0x8B gives 1 and 0x9B gives 3.
  const uint8_t headerCmd = (data[0] >> 3) & 0x0F;
  if (data[0] & 0x80) {
    // Set-network traffic: only the pairing key command is for a device, and only one not yet paired.
    if (headerCmd == 0x2 && config_.beaconKey.empty() && fault_ != BeaconFault::silence) obeyPairing(data);
    return;
  }
  if (config_.beaconKey.empty()) return;
  const std::string dst = toHex(Bytes(data.begin() + 3, data.begin() + 5));
  const Key16 home = keyFrom(config_.beaconKey);
  Bytes cipher(data.begin() + 9, data.begin() + 25);
  for (size_t i = 0; i < 16; ++i) cipher[i] ^= home[i];
  Bytes covered = {static_cast<uint8_t>(data[0] & 0xFC)};
  covered.insert(covered.end(), data.begin() + 1, data.begin() + 9);
  covered.insert(covered.end(), cipher.begin(), cipher.end());
  if (crc8(covered) != data[25]) return;
  const uint8_t sub = data[7];
  // Destination "ff03" is group 3, while "ffff" is everyone and goes on to the direct path below.
  if (headerCmd == 0x2 && dst.substr(0, 2) == "ff" && dst != "ffff") {
    const uint8_t address = data[4];
    if (std::find(groups_.begin(), groups_.end(), address) == groups_.end()) return;
    phoneSerials_.push_back(static_cast<uint16_t>(data[5] << 8 | data[6]));
    obeyGroupCommand(address, sub, cipher, data[8]);
    return;
  }
  if (dst != beaconsim::toHex(fromHex(config_.nodeId)) && dst != "ffff") return;
  // A direct frame may be under the local key or the beacon key; the CRC in byte 8 tells which one
  // fits.
  Bytes plain = xxteaBytes(cipher, keyFrom(config_.localKey), false);
  if (crc8(plain) != data[8]) {
    plain = xxteaBytes(cipher, home, false);
    if (crc8(plain) != data[8]) return;
  }
  const uint16_t phoneSn = static_cast<uint16_t>(data[5] << 8 | data[6]);
  phoneSerials_.push_back(phoneSn);
  // Stands before the silence check, so a silent device still counts acknowledgements. Clearing
  // awaitingAck_ makes a report count once, and no answer follows.
  if (sub == 1 && awaitingAck_ && plain == *awaitingAck_) {
    ++acksChecked_;
    awaitingAck_.reset();
    return;
  }
  if (fault_ == BeaconFault::silence) return;
  if (sub == 1) {
    management_.push_back(plain[0]);
    Bytes answer(16, 0);
    answer[0] = plain[0];
    if (plain[0] == 0xA1 || plain[0] == 0xA2 || plain[0] == 0xA3) {
      // The group table: 0xA1 adds, 0xA2 deletes (an empty list deletes nothing), 0xA3 reads; the answer
      // carries the eight slots, after 0xA1 for an add and 0xA3 otherwise.
      const Bytes addresses(plain.begin() + 1, plain.begin() + 9);
      for (uint8_t a : addresses) {
        if (a == 0) continue;
        if (plain[0] == 0xA1) {
          if (std::find(groups_.begin(), groups_.end(), a) != groups_.end()) continue;
          auto free = std::find(groups_.begin(), groups_.end(), 0);
          if (free != groups_.end()) *free = a;
        } else if (plain[0] == 0xA2) {
          std::replace(groups_.begin(), groups_.end(), a, uint8_t{0});
        }
      }
      answer = groupAnswer(plain[0] == 0xA1 ? 0xA1 : 0xA3);
      answer.resize(16, 0);
    }
    const Bytes f = frame(2, answer, sn_++);
    sent_.push_back({f, 2, answer});
    put(f);
  } else if (sub == 5 || sub == 6) {
    dps_.push_back(plain);
    // The command's own 16 bytes come back as the report, under a serial from the device's
    // counter.
    const Bytes f = frame(7, plain, sn_++);
    sent_.push_back({f, 7, plain});
    put(f);
  } else if (sub == 8) {
    // Echoed without an entry in sent_, so framesSent and replay don't see it.
    put(frame(9, plain, sn_++));
  }
}

std::vector<uint8_t> SimulatedQuickBeacon::managementCodes() const {
  std::lock_guard lock(mutex_);
  return management_;
}
std::vector<Bytes> SimulatedQuickBeacon::dpCommands() const {
  std::lock_guard lock(mutex_);
  return dps_;
}
size_t SimulatedQuickBeacon::acknowledgementsChecked() const {
  std::lock_guard lock(mutex_);
  return acksChecked_;
}
// Holds the serials of group frames, acknowledgements and direct commands alike, in order of
// arrival.
std::vector<uint16_t> SimulatedQuickBeacon::phoneSerials() const {
  std::lock_guard lock(mutex_);
  return phoneSerials_;
}

}  // namespace vanyx::testbed
