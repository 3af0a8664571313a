/*
 * Plays the device side of the Classic protocol: each incoming frame is decrypted if its type
 * calls for it, offered to the firmware target, recorded and then answered. Pairing state, keys
 * and DP state sit behind olderMutex_, which is released before a frame is sent because sealing a
 * reply takes it again through sessionKey(). The session key is computed afresh at each use, so a
 * new password or login key takes effect with the next frame.
 */
#include "testbed/ble/classic_ble_device.h"

#include <algorithm>

namespace vanyx::testbed {

std::shared_ptr<ClassicBleDevice> ClassicBleDevice::create(VirtualAir& air, ClassicDeviceKeys keys) {
  auto device = createAs<ClassicBleDevice>(air);
  {
    // The keys are in place before setUp() runs, and the lock is given up by then.
    std::lock_guard lock(device->olderMutex_);
    device->keys_ = std::move(keys);
  }
  device->setUp("classic");
  return device;
}

// The material is the random followed by six characters of the login key, or by the whole password
// while there is no login key. A login key learnt by pairing begins with that password, so with
// the six-character password "abcdef" the session key stays the same across the pair request and
// its reply.
Bytes ClassicBleDevice::sessionKey() const {
  std::lock_guard lock(olderMutex_);
  Bytes material = bytesOf(keys_.random);
  const Bytes prefix = bytesOf(keys_.loginKey.empty() ? password_ : keys_.loginKey.substr(0, 6));
  material.insert(material.end(), prefix.begin(), prefix.end());
  return mixSessionKey(material);
}

std::vector<ClassicDeviceCommand> ClassicBleDevice::commandsOfType(uint8_t type) const {
  std::lock_guard lock(olderMutex_);
  std::vector<ClassicDeviceCommand> out;
  for (const auto& c : commands_) {
    if (c.type == type) out.push_back(c);
  }
  return out;
}

bool ClassicBleDevice::pairMatched() const {
  std::lock_guard lock(olderMutex_);
  return pairMatched_;
}

std::string ClassicBleDevice::loginKey() const {
  std::lock_guard lock(olderMutex_);
  return keys_.loginKey;
}

std::string ClassicBleDevice::password() const {
  std::lock_guard lock(olderMutex_);
  return password_;
}

void ClassicBleDevice::setDpState(Bytes klv) {
  std::lock_guard lock(olderMutex_);
  dpState_ = std::move(klv);
}

// The encrypted form: the ASCII hex text of the bytes and one zero byte, AES-128-ECB with PKCS#7.
Bytes ClassicBleDevice::sealText(const Bytes& plain) const {
  // Hex doubles the size: the single byte 00 becomes the text "00" and a zero byte, three bytes
  // before padding.
  Bytes text = bytesOf(hexOf(plain));
  text.push_back(0x00);
  return aesEcb(true, sessionKey(), text).value_or(Bytes{});
}

// Undoes sealText(): the text ends at the first zero byte. None is returned if decryption fails,
// the digit count is odd, or the digits do not yield one byte per pair.
std::optional<Bytes> ClassicBleDevice::openText(const Bytes& cipher) const {
  auto text = aesEcb(false, sessionKey(), cipher);
  if (!text) return std::nullopt;
  std::string digits;
  for (uint8_t b : *text) {
    if (b == 0) break;
    digits.push_back(static_cast<char>(b));
  }
  if (digits.size() % 2) return std::nullopt;
  Bytes out = bytesOfHex(digits);
  if (out.size() * 2 != digits.size()) return std::nullopt;
  return out;
}

// Muting stops only the replies; the request has been recorded and has changed the pairing state
// by then. The report senders do not pass through this check.
void ClassicBleDevice::answer(uint8_t type, const Bytes& plain, bool encrypted) {
  if (!answering()) return;
  sendFrame(type, encrypted ? sealText(plain) : plain);
}

void ClassicBleDevice::handleFrame(uint8_t nibble, const Bytes& frame) {
  // Types 1 to 3 come encrypted; the device-information request, the DP query and the 0x85 acknowledgement
  // come plain.
  std::optional<Bytes> plain = frame;
  if (nibble >= 1 && nibble <= 3) plain = openText(frame);
  std::shared_ptr<StandardFirmwareTarget> standard;
  {
    std::lock_guard lock(olderMutex_);
    standard = standard_;
  }
  // The target sees the frame before a failed decryption is rejected, and gets both the raw and
  // the decrypted form. A frame it takes is neither recorded in commands_ nor answered here. It is
  // called without the lock, since its wiring can call back into sessionKey().
  if (standard && standard->takeFrame(nibble, frame, plain)) return;
  if (!plain) {
    reject();
    return;
  }
  ClassicDeviceKeys keys;
  Bytes state;
  {
    std::lock_guard lock(olderMutex_);
    commands_.push_back({nibble, *plain});
    // The cases below work on these copies; those that change the pairing state lock again and
    // write to the members.
    keys = keys_;
    state = dpState_;
  }
  switch (nibble) {
    case 0: {
      Bytes reply;
      // With the default keys the long form is 5 + 6 + 32 = 43 bytes and the short form 2 + 2 + 1
      // + 6 = 11. The long form carries only the first byte of sv and of pv.
      if (keys.longReply) {
        reply = {0x00, keys.sv[0], 0x00, keys.pv[0], 0x00};
        const Bytes random = bytesOf(keys.random);
        reply.insert(reply.end(), random.begin(), random.end());
        const Bytes auth = bytesOf(keys.authKey);
        reply.insert(reply.end(), auth.begin(), auth.end());
      } else {
        reply = keys.sv;
        reply.insert(reply.end(), keys.pv.begin(), keys.pv.end());
        reply.push_back(0x00);
        const Bytes random = bytesOf(keys.random);
        reply.insert(reply.end(), random.begin(), random.end());
      }
      answer(0, reply, false);
      return;
    }
    case 1: {
      bool matched = *plain == bytesOf(keys.uuid + keys.loginKey);
      {
        std::lock_guard lock(olderMutex_);
        if (keys.loginKey.empty() && !password_.empty()) {
          // Unbound: the uuid, then a key that begins with the password given before.
          const Bytes expected = bytesOf(keys.uuid + password_);
          // The request must be longer than uuid and password together: with a 16-character uuid
          // and a 6-character password, at least 23 bytes. The key learnt starts right after the
          // uuid, so it includes the password, and later pair requests must match it exactly.
          matched = plain->size() > expected.size() && std::equal(expected.begin(), expected.end(), plain->begin());
          if (matched) keys_.loginKey.assign(plain->begin() + static_cast<std::ptrdiff_t>(keys.uuid.size()), plain->end());
        }
        pairMatched_ = matched;
      }
      answer(1, Bytes{static_cast<uint8_t>(matched ? 0x00 : 0x01)}, true);
      return;
    }
    // Acknowledged whatever the DPs are; dpState_ changes only through setDpState().
    case 2: answer(2, Bytes{0x00}, true); return;
    case 5: {
      {
        std::lock_guard lock(olderMutex_);
        // A bound device keeps its state but still answers 00. While unbound, a later password
        // replaces the earlier one and changes the session key.
        if (keys_.loginKey.empty()) password_.assign(plain->begin(), plain->end());
      }
      answer(5, Bytes{0x00}, false);
      return;
    }
    case 4: answer(4, state, true); return;
    default: return;  // acknowledgements of reports (types 3 and 10)
  }
}

void ClassicBleDevice::setStandardTarget(std::shared_ptr<StandardFirmwareTarget> target) {
  // The device owns the target, so wiring that held the device strongly would keep both alive for
  // good. Each callback locks the weak pointer and does nothing, or gives an empty key, once the
  // device is gone. shared_from_this() requires that a shared_ptr already owns the device.
  std::weak_ptr<SimulatedBlePeripheral> weak = shared_from_this();
  auto self = [weak] { return std::static_pointer_cast<ClassicBleDevice>(weak.lock()); };
  StandardFirmwareTarget::Wiring wiring;
  wiring.sendFrame = [self](uint8_t nibble, const Bytes& frame) {
    if (auto device = self()) device->sendFrame(nibble, frame);
  };
  wiring.sendRaw = [self](const Bytes& value) {
    if (auto device = self()) device->notify(serviceUuid(), notifyUuid(), value);
  };
  wiring.sessionKey = [self] {
    auto device = self();
    return device ? device->sessionKey() : Bytes{};
  };
  wiring.dropLink = [self] {
    if (auto device = self()) device->dropConnection();
  };
  // The wiring is set before the target is stored, so handleFrame() cannot reach an unwired one.
  target->setWiring(std::move(wiring));
  std::lock_guard lock(olderMutex_);
  standard_ = std::move(target);
}

void ClassicBleDevice::sendReport(const Bytes& klv) { sendFrame(3, sealText(klv)); }

void ClassicBleDevice::sendExtended(const Bytes& payload) { sendFrame(10, payload); }

void ClassicBleDevice::sendTimedReport(uint32_t seconds, const Bytes& klv) {
  Bytes report{0x01, static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8),
               static_cast<uint8_t>(seconds >> 16), static_cast<uint8_t>(seconds >> 24)};
  report.insert(report.end(), klv.begin(), klv.end());
  // The 0x85 stays outside the encryption, while the 01, the time and the KLV bytes are sealed
  // together.
  Bytes frame{0x85};
  const Bytes sealed = sealText(report);
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  sendFrame(10, frame);
}

}  // namespace vanyx::testbed
