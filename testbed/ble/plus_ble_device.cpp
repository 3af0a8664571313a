/*
 * Plays the device's side of the Plus protocol: it decrypts and checks each frame, records the
 * command and answers it by type. Frames arrive in handleFrame, readFrame turns them into
 * commands, and send builds, encrypts and passes on the replies and reports. The selector nibble
 * of a frame names its key, which keyOfSelector derives from keys_. An unbound device moves from
 * key 1 to the pairing key, learns its login key from the pairing command and then uses the
 * session key; a bound one starts with key 4. olderMutex_ of the base class guards all of this
 * state.
 */
#include "testbed/ble/plus_ble_device.h"

#include <openssl/rand.h>

#include <algorithm>

#include <utility>

#include "foundation/value.h"

namespace vanyx::testbed {

namespace {

// Lies above the three bits that name the key, so it can be combined with any of them: session
// selector 5 with random bytes is sent as D.
constexpr uint8_t kPlusDeviceRandomBit = 0x08;
constexpr uint8_t kPlusDeviceKey1Selector = 1;
constexpr uint8_t kPlusDevicePairSelector = 2;
constexpr uint8_t kPlusDeviceAuthSelector = 4;
constexpr uint8_t kPlusDeviceSessionSelector = 5;
constexpr uint8_t kPlusDeviceWifiType = 0x21;

// Whether Wi-Fi credentials are as the device reads them: the JSON object, then exactly one zero byte.
bool plusDeviceWifiCredentialsReadable(const Bytes& payload) {
  if (payload.empty() || payload.back() != 0x00) return false;
  const std::string text(payload.begin(), payload.end() - 1);
  const Value object = Value::parse(text, nullptr, false);
  if (!object.is_object()) return false;
  // All three must be strings, though they may be empty; further members do no harm.
  for (const char* member : {"ssid", "pwd", "token"}) {
    if (!object.contains(member) || !object[member].is_string()) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<PlusBleDevice> PlusBleDevice::create(VirtualAir& air, PlusDeviceKeys keys) {
  auto device = createAs<PlusBleDevice>(air);
  {
    std::lock_guard lock(device->olderMutex_);
    // The keys are in place before setUp starts advertising, so the first frame of a phone can
    // already be read.
    device->keys_ = std::move(keys);
  }
  device->setUp("plus");
  return device;
}

std::vector<PlusDeviceCommand> PlusBleDevice::commands() const {
  std::lock_guard lock(olderMutex_);
  return commands_;
}

std::vector<PlusDeviceCommand> PlusBleDevice::commandsOfType(uint8_t type) const {
  std::vector<PlusDeviceCommand> out;
  // Walks over the copy that commands() makes under the lock. Taking olderMutex_ here as well
  // would lock it twice.
  for (const auto& c : commands()) {
    if (c.type == type) out.push_back(c);
  }
  return out;
}

bool PlusBleDevice::pairMatched() const {
  std::lock_guard lock(olderMutex_);
  return pairMatched_;
}

std::string PlusBleDevice::loginKey() const {
  std::lock_guard lock(olderMutex_);
  return keys_.loginKey;
}

void PlusBleDevice::setDpState(Bytes klv) {
  std::lock_guard lock(olderMutex_);
  dpState_ = std::move(klv);
}

void PlusBleDevice::setRandomPrefix(bool prefix) {
  std::lock_guard lock(olderMutex_);
  randomPrefix_ = prefix;
}

void PlusBleDevice::setTamper(Tamper tamper) {
  std::lock_guard lock(olderMutex_);
  tamper_ = tamper;
}

void PlusBleDevice::setWifiAnswer(std::optional<uint8_t> answer) {
  std::lock_guard lock(olderMutex_);
  wifiAnswer_ = answer;
}

// Lock held.
std::optional<Bytes> PlusBleDevice::keyOfSelector(uint8_t selector) const {
  // Only the first six characters of the login key go into keys 4 and 5; a shorter login key is
  // used whole.
  const Bytes prefix = bytesOf(keys_.loginKey.substr(0, 6));
  // The mask drops the random bit, so selector D finds the same key as 5.
  switch (selector & 0x07) {
    // Hex text that can't be read gives an empty key here, which aesEcb then refuses for its
    // length.
    case 1: return keys_.key1Hex.empty() ? std::nullopt : std::optional<Bytes>(bytesOfHex(keys_.key1Hex));
    case 2: {
      Bytes material = bytesOfHex(keys_.key1Hex);
      material.insert(material.end(), keys_.random.begin(), keys_.random.end());
      return md5(material);
    }
    case 4: return md5(prefix);
    // Built from the current login key, so this key changes as soon as pairing stores a new one.
    // Key 2 uses the same random bytes but key 1 in place of the prefix.
    case 5: {
      Bytes material = prefix;
      material.insert(material.end(), keys_.random.begin(), keys_.random.end());
      return md5(material);
    }
    default: return std::nullopt;
  }
}

// Lock held: the command of a frame, or none when it fails the device's checks.
std::optional<PlusDeviceCommand> PlusBleDevice::readFrame(uint8_t selector, const Bytes& frame) const {
  Bytes lead;
  Bytes cipher = frame;
  if (selector & kPlusDeviceRandomBit) {
    // The random bytes stand unencrypted before the cipher text and are cut off by length alone.
    // The CRC below covers the value from keys_, so the phone must have used that same value for
    // its own.
    lead = bytesOfHex(keys_.serverRandHex);
    if (lead.empty() || cipher.size() <= lead.size()) return std::nullopt;
    cipher.erase(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(lead.size()));
  }
  const auto key = keyOfSelector(selector);
  if (!key || cipher.empty()) return std::nullopt;
  const auto body = aesEcb(false, *key, cipher);
  // Six bytes are the least a command can have: counter (2), type, length and CRC (2), with no
  // payload.
  if (!body || body->size() < 6) return std::nullopt;
  const size_t n = (*body)[3];
  // The length must match exactly, as decryption has already removed the padding: a payload of 3
  // bytes needs a body of 9.
  if (body->size() != 4 + n + 2) return std::nullopt;
  Bytes checked = lead;
  checked.insert(checked.end(), body->begin(), body->begin() + static_cast<std::ptrdiff_t>(4 + n));
  const uint16_t crc = crc16(checked);
  // The CRC stands high byte first, like the counter, where 01 02 is read as 258.
  if ((*body)[4 + n] != (crc >> 8) || (*body)[5 + n] != (crc & 0xFF)) return std::nullopt;
  PlusDeviceCommand command;
  command.selector = selector;
  command.counter = static_cast<uint16_t>((*body)[0] << 8 | (*body)[1]);
  command.type = (*body)[2];
  command.payload.assign(body->begin() + 4, body->begin() + static_cast<std::ptrdiff_t>(4 + n));
  return command;
}

void PlusBleDevice::handleFrame(uint8_t selector, const Bytes& frame) {
  std::optional<PlusDeviceCommand> command;
  PlusDeviceKeys keys;
  Bytes state;
  {
    std::lock_guard lock(olderMutex_);
    command = readFrame(selector, frame);
    if (command) commands_.push_back(*command);
    // The answer below works on copies taken together with the command, because reject, answering
    // and send each lock olderMutex_ themselves.
    keys = keys_;
    state = dpState_;
  }
  if (!command) {
    reject();
    return;
  }
  // The command is already recorded at this point, but a silent device also skips the pairing
  // step, so its login key and pairing result stay as they were.
  if (!answering()) return;
  const bool bound = !keys.loginKey.empty();
  switch (command->type) {
    case 0: {
      // Carries the random bytes from which both sides go on to make keys 2 and 5. A device
      // without a login key can't use key 4 for it and answers under key 1.
      Bytes reply = keys.sv;
      reply.insert(reply.end(), keys.pv.begin(), keys.pv.end());
      reply.push_back(0x00);
      reply.insert(reply.end(), keys.random.begin(), keys.random.end());
      reply.insert(reply.end(), keys.authKey.begin(), keys.authKey.end());
      send(bound ? kPlusDeviceAuthSelector : kPlusDeviceKey1Selector, 0, reply);
      return;
    }
    case 1: {
      // A bound device wants its uuid and its present login key, with nothing before or after
      // them.
      bool matched = command->payload == bytesOf(keys.uuid + keys.loginKey);
      if (!bound) {
        // Unbound: the uuid, then the login key the cloud gave the phone; only under the pairing key.
        const Bytes uuid = bytesOf(keys.uuid);
        matched = (selector & 0x07) == kPlusDevicePairSelector && command->payload.size() > uuid.size() &&
                  std::equal(uuid.begin(), uuid.end(), command->payload.begin());
      }
      {
        std::lock_guard lock(olderMutex_);
        // Holds the result of the latest attempt, so a failed pairing clears an earlier success.
        pairMatched_ = matched;
        if (!bound && matched) {
          // What follows the uuid becomes the login key: a payload of 22 bytes after a 16-byte
          // uuid leaves 6 characters. From the next frame on the device counts as bound.
          keys_.loginKey.assign(command->payload.begin() + static_cast<std::ptrdiff_t>(keys.uuid.size()),
                                command->payload.end());
        }
      }
      // bound dates from before the login key was stored, so the reply to a first pairing still
      // goes out under the pairing key, which the phone used to ask.
      send(bound ? kPlusDeviceSessionSelector : kPlusDevicePairSelector, 1,
           Bytes{static_cast<uint8_t>(matched ? 0x00 : 0x01)});
      return;
    }
    case 2: send(kPlusDeviceSessionSelector, 2, Bytes{0x00}); return;
    // The firmware request: allowed, OTA version 2 (the version-one packets follow on the firmware
    // characteristic).
    case 12: send(kPlusDeviceSessionSelector, 12, Bytes{0x00, 0x02, 0x14, 0x00, 0x00, 0x00}); return;
    case 4: send(kPlusDeviceSessionSelector, 4, state); return;
    case kPlusDeviceWifiType: {
      std::optional<uint8_t> answer;
      {
        std::lock_guard lock(olderMutex_);
        answer = wifiAnswer_;
      }
      // No configured answer means silence, even for unreadable credentials; otherwise those turn
      // any configured status into 1.
      if (!answer) return;
      if (!plusDeviceWifiCredentialsReadable(command->payload)) answer = 0x01;
      send(kPlusDeviceSessionSelector, kPlusDeviceWifiType, Bytes{*answer});
      return;
    }
    default: return;  // acknowledgements of reports (types 3 and 10)
  }
}

// The counter, the tampering and the key are settled under one lock, so a frame is consistent in
// itself. The payload may have up to 255 bytes, as its length takes one byte.
void PlusBleDevice::send(uint8_t selector, uint8_t type, const Bytes& payload) {
  Bytes plain;
  Bytes key;
  {
    std::lock_guard lock(olderMutex_);
    ++counter_;
    if (randomPrefix_) {
      // Unlike the bytes readFrame cuts off, these are encrypted together with the body and are
      // left out of its CRC. A 1-byte payload makes a body of 7 bytes, or 23 with them, which
      // encrypts to 16 or 32.
      plain.resize(16);
      RAND_bytes(plain.data(), static_cast<int>(plain.size()));
      selector |= kPlusDeviceRandomBit;
    }
    Bytes body{static_cast<uint8_t>(counter_ >> 8), static_cast<uint8_t>(counter_), type,
               static_cast<uint8_t>(payload.size())};
    body.insert(body.end(), payload.begin(), payload.end());
    const uint16_t crc = crc16(body);
    // Taking the setting out resets it, so only the next frame is spoilt and later ones are sound
    // again.
    const Tamper tamper = std::exchange(tamper_, Tamper::none);
    if (tamper == Tamper::swappedCrc) {
      body.push_back(static_cast<uint8_t>(crc & 0xFF));
      body.push_back(static_cast<uint8_t>(crc >> 8));
    } else {
      body.push_back(static_cast<uint8_t>(crc >> 8));
      body.push_back(static_cast<uint8_t>(crc & 0xFF));
    }
    if (tamper == Tamper::lengthPastPayload) {
      // The length says four bytes more than the frame holds; CRC and all else as sent.
      body[3] = static_cast<uint8_t>(payload.size() + 4);
    }
    plain.insert(plain.end(), body.begin(), body.end());
    key = keyOfSelector(selector).value_or(Bytes(16, 0));
  }
  // sendFrame locks olderMutex_ for the sequence number, so the lock must be released by now.
  sendFrame(selector, aesEcb(true, key, plain).value_or(Bytes{}));
}

// Replaces the raw notification of the base class with an encrypted frame, which takes a counter
// value like any other.
void PlusBleDevice::emitVersionOneEnd(const Bytes& answer) { send(kPlusDeviceSessionSelector, 0xFF, answer); }

void PlusBleDevice::sendReport(const Bytes& klv) { send(kPlusDeviceSessionSelector, 3, klv); }

void PlusBleDevice::sendFunctionFrame(uint8_t type, const Bytes& payload) { send(kPlusDeviceSessionSelector, type, payload); }

void PlusBleDevice::sendTimedReport(uint32_t seconds, const Bytes& klv) {
  // The seconds go low byte first, unlike the counter and the CRC: 0x01020304 is sent as 04 03 02
  // 01, and the report's data follows.
  Bytes report{0x85, 0x01, static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8),
               static_cast<uint8_t>(seconds >> 16), static_cast<uint8_t>(seconds >> 24)};
  report.insert(report.end(), klv.begin(), klv.end());
  send(kPlusDeviceSessionSelector, 10, report);
}

}  // namespace vanyx::testbed
