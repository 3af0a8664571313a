/*
 * Plays the device end of a firmware transfer and checks what arrives. takeFrame is the state
 * machine: it accepts a request at any time, then file information, an offset, data packets and
 * the end, each only in its stage. Mismatches are recorded as texts in faults_ instead of being
 * thrown, so a test can read them afterwards. State is guarded by mutex_, and replies are sent
 * once it is released.
 */
#include "testbed/ble/standard_firmware_target.h"

#include <algorithm>

#include "testbed/ble/firmware_targets.h"
#include "testbed/ble/older_generation_device.h"

namespace vanyx::testbed {

namespace {

// The readers check no bounds, so callers must know the bytes are there. Low byte first: 34 12
// reads as 0x1234.
uint32_t stdFwLe16(const Bytes& b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }
uint32_t stdFwLe32(const Bytes& b, size_t at) { return stdFwLe16(b, at) | stdFwLe16(b, at + 2) << 16; }
void stdFwPutLe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void stdFwPutLe32(Bytes& out, uint32_t v) {
  stdFwPutLe16(out, v & 0xFFFF);
  stdFwPutLe16(out, v >> 16);
}

}  // namespace

void StandardFirmwareTarget::setSwitches(Switches switches) {
  std::lock_guard lock(mutex_);
  // takeFrame copies the switches for each frame, so a change applies from the next frame on.
  switches_ = std::move(switches);
}

void StandardFirmwareTarget::setWiring(Wiring wiring) {
  std::lock_guard lock(mutex_);
  wiring_ = std::move(wiring);
}

void StandardFirmwareTarget::setStoredPrefix(Bytes prefix) {
  std::lock_guard lock(mutex_);
  stored_ = std::move(prefix);
}

// Takes no lock itself; the caller must already hold mutex_.
void StandardFirmwareTarget::fault(std::string text) { faults_.push_back(std::move(text)); }

// The second layer of the encrypted forms: the ASCII hex text of the bytes and a zero byte under the session key.
std::optional<Bytes> StandardFirmwareTarget::openText(const Bytes& cipher) const {
  // Runs with mutex_ held by takeFrame, so the sessionKey callback must not call back into this
  // object's locking methods.
  auto text = OlderGenerationBleDevice::aesEcb(false, wiring_.sessionKey ? wiring_.sessionKey() : Bytes{}, cipher);
  if (!text) return std::nullopt;
  std::string digits;
  for (uint8_t b : *text) {
    // The text ends at the first zero byte, so padding after it is ignored: 41 42 00 00 gives the
    // digits "AB" and then the single byte 0xAB.
    if (b == 0) break;
    digits.push_back(static_cast<char>(b));
  }
  Bytes out = OlderGenerationBleDevice::bytesOfHex(digits);
  // Two digits must yield one byte, so an odd count is rejected: three digits can never equal
  // twice a byte count.
  if (out.size() * 2 != digits.size()) return std::nullopt;
  return out;
}

void StandardFirmwareTarget::takeFileInfo(const Bytes& info) {
  // Eight leading bytes (length, CRC-32) come before a block made of a pid of free length and 44
  // fixed bytes: marker 4, MD5 16, image length 4, image CRC-32 4, reserved 16. This check also
  // keeps pidLength from wrapping below zero.
  if (info.size() < 8 + 44) return fault("file information too short");
  const Bytes block(info.begin() + 8, info.end());
  // The field holds twice the block's size: an 8-byte pid makes a 52-byte block and a field of
  // 104.
  if (stdFwLe32(info, 0) != block.size() * 2) fault("file information length field");
  if (stdFwLe32(info, 4) != firmwareCrc32(block)) fault("file information CRC-32");
  const size_t pidLength = block.size() - 44;
  pid_.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(pidLength));
  size_t at = pidLength;
  if (!std::equal(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + 4),
                  Bytes{0xFF, 0xFF, 0xFF, 0xFF}.begin())) {
    fault("file information marker");
  }
  at += 4;
  md5_.assign(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + 16));
  at += 16;
  length_ = stdFwLe32(block, at);
  crc_ = stdFwLe32(block, at + 4);
  at += 8;
  if (!std::all_of(block.begin() + static_cast<std::ptrdiff_t>(at), block.end(), [](uint8_t b) { return b == 0; })) {
    fault("file information reserved bytes");
  }
}

// Returns true when the frame was consumed, even if it could not be read or silence was chosen,
// and false when the nibble does not fit the current stage, which leaves the state unchanged.
bool StandardFirmwareTarget::takeFrame(uint8_t nibble, const Bytes& raw, const std::optional<Bytes>& decrypted) {
  std::optional<std::pair<uint8_t, Bytes>> frame;
  std::optional<Bytes> rawOut;
  bool drop = false;
  Wiring wiring;
  {
    std::lock_guard lock(mutex_);
    wiring = wiring_;
    const Switches s = switches_;
    if (nibble == 12) {
      ++requests_;
      if (!s.silentRequest) {
        // Below version 3 the stage is idle, where only another request is taken. A request during
        // a transfer starts the sequence over, whereas a silent one leaves the stage alone.
        stage_ = s.otaVersion >= 3 ? Stage::fileInfo : Stage::idle;
        Bytes answer{static_cast<uint8_t>(s.refuse ? 0x01 : 0x00), s.otaVersion};
        stdFwPutLe16(answer, s.packetSize);
        answer.push_back(s.encryption);
        answer.push_back(s.encryptId);
        frame = std::make_pair(uint8_t{12}, answer);
      }
    } else if (stage_ == Stage::fileInfo && (nibble == 13 || nibble == 1 || nibble == 2)) {
      std::optional<Bytes> info = raw;
      // Nibble 1 alone carries the second layer, inside the already decrypted bytes. If it does
      // not open, the stage stays at fileInfo, so the information can be sent again.
      if (nibble == 1) info = decrypted ? openText(*decrypted) : std::nullopt;
      if (!info) {
        fault("file information does not decrypt");
        return true;
      }
      fileInfoType_ = nibble == 13 ? 13 : (nibble == 1 ? 14 : 15);
      takeFileInfo(*info);
      // What the device already holds: digest, stored size and its CRC-32, 24 bytes in all, and
      // all zero when nothing is stored. brokenEcho announces 25 for these 24 bytes.
      Bytes block = stored_.empty() ? Bytes(16, 0) : md5_;
      stdFwPutLe32(block, static_cast<uint32_t>(stored_.size()));
      stdFwPutLe32(block, stored_.empty() ? 0 : firmwareCrc32(stored_));
      Bytes answer{s.fileInfoState};
      stdFwPutLe32(answer, static_cast<uint32_t>(block.size() + (s.brokenEcho ? 1 : 0)));
      stdFwPutLe32(answer, firmwareCrc32(block));
      answer.insert(answer.end(), block.begin(), block.end());
      stage_ = Stage::offset;
      frame = std::make_pair(uint8_t{13}, answer);
    } else if (stage_ == Stage::offset && nibble == 11) {
      if (raw.size() != 16) fault("offset payload length");
      proposed_ = raw.size() >= 4 ? stdFwLe32(raw, 0) : 0;
      // Grants no more than is stored: 5000 proposed with 4096 held gives 4096. Those bytes start
      // image_, so the end check covers the whole image. The grantedOffset switch alters only the
      // number in the reply.
      granted_ = std::min<uint32_t>(proposed_, static_cast<uint32_t>(stored_.size()));
      image_.assign(stored_.begin(), stored_.begin() + granted_);
      nextIndex_ = 0;
      indices_.clear();
      Bytes answer{static_cast<uint8_t>(s.offsetNotGranted ? 0x01 : 0x00)};
      stdFwPutLe32(answer, s.grantedOffset.value_or(granted_));
      stage_ = Stage::data;
      frame = std::make_pair(uint8_t{11}, answer);
    } else if (stage_ == Stage::data && nibble == 14) {
      std::optional<Bytes> packet = raw;
      if (s.encryptId == 2 && s.encryption == 1) packet = openText(raw);
      if (!packet || packet->size() < 8) {
        fault("packet does not read");
        return true;
      }
      const uint32_t index = stdFwLe16(*packet, 0);
      const uint32_t length = stdFwLe16(*packet, 2);
      const Bytes chunk(packet->begin() + 8, packet->end());
      if (chunk.size() != length) fault("packet length field");
      if (stdFwLe32(*packet, 4) != firmwareCrc32(chunk)) fault("packet CRC-32");
      if (index != nextIndex_) fault("packet index out of order");
      // Resumes from the received index, so one gap is one fault: 0, 2, 3 is reported at 2 but not
      // at 3.
      nextIndex_ = index + 1;
      indices_.push_back(index);
      image_.insert(image_.end(), chunk.begin(), chunk.end());
      // The packet has already joined image_ and indices_, whichever switch matches its index.
      // Dropping the link is tried first, then silence, whose empty branch leaves no reply, then
      // the short raw acknowledgement, then a normal one with its status.
      if (s.dropLinkAtPacket && *s.dropLinkAtPacket == index) {
        drop = true;
      } else if (s.silentAtPacket && *s.silentAtPacket == index) {
      } else if (s.shortAckAt && *s.shortAckAt == index) {
        rawOut = Bytes{0x00, 0x01, 0xE0};
      } else {
        const uint8_t status = s.ackStatusAt && *s.ackStatusAt == index ? s.ackStatus : 0x00;
        frame = std::make_pair(uint8_t{14}, Bytes{status});
      }
    } else if (stage_ == Stage::data && nibble == 15) {
      stage_ = Stage::ended;
      // Length, CRC-32 and MD5 must all match over the stored prefix plus the received chunks.
      // negativeEnd changes only the answer, so endConfirmed() can be true although the app was
      // told otherwise.
      endConfirmed_ = image_.size() == length_ && firmwareCrc32(image_) == crc_ && firmwareMd5(image_) == md5_;
      if (!endConfirmed_) fault("image does not match the file information");
      if (!s.silentEnd) {
        frame = std::make_pair(uint8_t{15}, s.negativeEnd || !endConfirmed_ ? Bytes{0x01, 0x01} : Bytes{0x00});
      }
    } else {
      return false;
    }
  }
  // Called from the local copy and outside the lock, so a callback may lead straight back into
  // takeFrame.
  if (drop && wiring.dropLink) wiring.dropLink();
  if (rawOut && wiring.sendRaw) wiring.sendRaw(*rawOut);
  if (frame && wiring.sendFrame) wiring.sendFrame(frame->first, frame->second);
  return true;
}

Bytes StandardFirmwareTarget::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}
bool StandardFirmwareTarget::endConfirmed() const {
  std::lock_guard lock(mutex_);
  return endConfirmed_;
}
std::vector<std::string> StandardFirmwareTarget::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}
std::vector<uint32_t> StandardFirmwareTarget::packetIndices() const {
  std::lock_guard lock(mutex_);
  return indices_;
}
// The offset image_ really started from, not one forced into the reply by the switch.
uint32_t StandardFirmwareTarget::grantedOffset() const {
  std::lock_guard lock(mutex_);
  return granted_;
}
uint32_t StandardFirmwareTarget::proposedOffset() const {
  std::lock_guard lock(mutex_);
  return proposed_;
}
uint8_t StandardFirmwareTarget::fileInfoType() const {
  std::lock_guard lock(mutex_);
  return fileInfoType_;
}
std::string StandardFirmwareTarget::fileInfoPid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}
size_t StandardFirmwareTarget::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace vanyx::testbed
