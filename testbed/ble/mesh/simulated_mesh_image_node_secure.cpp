// The secure update service FD50 of the image-taking node: sub-packets joined into frames, frames opened
// with the key of their secret type (MD5 of the device key, or of the device key and the node's srand)
// and the IV they carry, bodies checked by their CRC-16, and each command answered as the node would.
#include <algorithm>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/hash.h"
#include "foundation/random.h"
#include "testbed/ble/mesh/simulated_mesh_image_node.h"

namespace vanyx::testbed {
namespace {

uint16_t secureNodeCrc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}

// Big-endian, with no bounds check: callers make sure that four bytes exist from at onwards.
uint32_t secureNodeBe32(const Bytes& v, size_t at) {
  return (static_cast<uint32_t>(v[at]) << 24) | (v[at + 1] << 16) | (v[at + 2] << 8) | v[at + 3];
}

void secureNodePut32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A varint of the sub-packet header: 7 bits a byte, least significant first, at most 4 bytes.
bool secureNodeVarint(const Bytes& v, size_t& at, uint32_t& value) {
  // at moves past each byte read, so calls can follow one another along the header. AC 02 gives
  // 0x2C + (2 << 7) = 300. False means the input ran out or the fourth byte still had its top bit
  // set.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= v.size()) return false;
    const uint8_t byte = v[at++];
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

void secureNodePutVarint(Bytes& out, uint32_t value) {
  // The loop body runs once even for 0, which yields a single 00 byte; 300 becomes AC 02.
  do {
    uint8_t group = value & 0x7F;
    value >>= 7;
    out.push_back(value ? static_cast<uint8_t>(group | 0x80) : group);
  } while (value);
}

}  // namespace

const BleUuid& SimulatedMeshImageNode::secureService() {
  static const BleUuid uuid = BleUuid::from16(0xFD50);
  return uuid;
}
const BleUuid& SimulatedMeshImageNode::secureWrite() {
  static const BleUuid uuid = *BleUuid::fromString("00000001-0000-1001-8001-00805F9B07D0");
  return uuid;
}
const BleUuid& SimulatedMeshImageNode::secureNotify() {
  static const BleUuid uuid = *BleUuid::fromString("00000002-0000-1001-8001-00805F9B07D0");
  return uuid;
}

void SimulatedMeshImageNode::addSecureService() {
  addService(secureService())
      .addCharacteristic(secureService(), secureWrite(), kBlePropertyWriteWithoutResponse)
      .addCharacteristic(secureService(), secureNotify(), kBlePropertyNotify);
}

bool SimulatedMeshImageNode::isSecureWrite(const VirtualGattRequest& request) const {
  return request.characteristic == secureWrite();
}

Bytes SimulatedMeshImageNode::storedImage() const {
  std::lock_guard lock(imageMutex_);
  return stored_;
}
uint32_t SimulatedMeshImageNode::agreedOffset() const {
  std::lock_guard lock(imageMutex_);
  return agreed_;
}
std::vector<uint16_t> SimulatedMeshImageNode::secureCommands() const {
  std::lock_guard lock(imageMutex_);
  return secureCommands_;
}
size_t SimulatedMeshImageNode::packetsAcknowledged() const {
  std::lock_guard lock(imageMutex_);
  return acknowledged_;
}
size_t SimulatedMeshImageNode::refusedFrames() const {
  std::lock_guard lock(imageMutex_);
  return refusedFrames_;
}

// Joins sub-packets into one frame across calls, keeping the bytes so far, the declared length and
// the next number in members. The finished frame is handled after the lock is released, because
// takeSecureFrame() locks again.
void SimulatedMeshImageNode::takeSecureSubpacket(const Bytes& v) {
  Bytes complete;
  {
    std::lock_guard lock(imageMutex_);
    size_t at = 0;
    uint32_t number = 0;
    if (!secureNodeVarint(v, at, number)) return;
    if (number == 0) {
      uint32_t length = 0;
      if (!secureNodeVarint(v, at, length) || at >= v.size()) return;
      ++at;  // version and frame sequence
      secureIn_.clear();
      secureInLength_ = length;
      secureInNext_ = 1;
    } else if (number != secureInNext_) {
      // A gap or a repeat spoils the frame. Expecting 0 now makes later numbers fail here as well,
      // until a new number 0 arrives.
      secureIn_.clear();
      secureInNext_ = 0;
      return;
    } else {
      ++secureInNext_;
    }
    secureIn_.insert(secureIn_.end(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    if (secureIn_.size() < secureInLength_) return;
    // Bytes beyond the declared length are cut off. A declared length of 0 completes at once as an
    // empty frame, which takeSecureFrame() refuses.
    secureIn_.resize(secureInLength_);
    complete = std::exchange(secureIn_, {});
    secureInNext_ = 0;
  }
  takeSecureFrame(complete);
}

// Opens, checks and answers one whole frame. Failures up to the check of type against code count
// in refusedFrames_ and get no answer. After that the command is recorded and run under the lock;
// dropping the link, answering and timing the restart follow once it is released.
void SimulatedMeshImageNode::takeSecureFrame(const Bytes& frame) {
  Bytes deviceKey;
  Bytes srand;
  {
    std::lock_guard lock(imageMutex_);
    deviceKey = config_.deviceKey;
    srand = config_.srand;
  }
  auto refuse = [this] {
    std::lock_guard lock(imageMutex_);
    ++refusedFrames_;
  };
  // One type byte, a 16-byte IV and at least one 16-byte cipher block, so 33, 49, 65 and so on are
  // the lengths that pass.
  if (frame.size() < 17 + 16 || frame[0] < 4 || frame[0] > 5 || (frame.size() - 17) % 16 != 0) return refuse();
  Bytes material = deviceKey;
  if (frame[0] == 5) material.insert(material.end(), srand.begin(), srand.end());
  const Bytes key = vanyxsdk_md5Data(material);
  const Bytes iv(frame.begin() + 1, frame.begin() + 17);
  const auto body = vanyxsdk_aesCipher(VanyxAESMode::CBC, false, key, iv, Bytes(frame.begin() + 17, frame.end()), false);
  if (!body || body->size() < 14) return refuse();
  // Eight bytes come first in the body, then the code at 8, the length at 10, the data from 12 and
  // the CRC behind the data. With 5 data bytes the CRC covers bytes 0 to 16 and sits at 17 and 18;
  // what follows is filler.
  const uint16_t code = static_cast<uint16_t>(((*body)[8] << 8) | (*body)[9]);
  const uint16_t length = static_cast<uint16_t>(((*body)[10] << 8) | (*body)[11]);
  if (body->size() < 14u + length) return refuse();
  if (secureNodeCrc16(body->data(), 12u + length) !=
      static_cast<uint16_t>(((*body)[12 + length] << 8) | (*body)[13 + length])) {
    return refuse();
  }
  // Every command of the update but device information (type 4) comes under the srand key (type 5).
  if ((code == 0) != (frame[0] == 4)) return refuse();
  const Bytes data(body->begin() + 12, body->begin() + 12 + length);

  Faults faults;
  {
    std::lock_guard lock(imageMutex_);
    secureCommands_.push_back(code);
    // A snapshot for this command; a one-shot fault must therefore be cleared in faults_ and not
    // in the copy.
    faults = faults_;
  }
  if (faults.silentAt && *faults.silentAt == code) return;
  Bytes answer;
  bool drop = false;
  bool doRestart = false;
  {
    std::lock_guard lock(imageMutex_);
    switch (code) {
      case 0:
        // The srand travels from byte 6 of this answer, and the peer needs it for the key of the
        // other commands.
        answer = {0x01, 0x02, 0x03, 0x00, 0x02, 0x00};
        answer.insert(answer.end(), config_.srand.begin(), config_.srand.end());
        answer.insert(answer.end(), {0x00, 0x00});
        for (int i = 0; i < 32; ++i) answer.push_back(static_cast<uint8_t>(0xC0 + i));
        break;
      case 12: {
        const uint16_t size = faults.packetSizeZero ? 0 : config_.packetSize;
        answer = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        break;
      }
      case 13: {
        // 00, the product id, FF FF FF FF, MD5 (16), length (4), CRC-32 (4).
        uint8_t status = 2;
        if (data.size() >= 1 + 4 + 16 + 8) {
          // The product id has no length field and takes what the fixed parts leave: 38 bytes in
          // all give an id of 9, the MD5 at 14 and the length at 30. A request shorter than 29
          // bytes keeps status 2.
          const size_t pidLength = data.size() - 1 - 4 - 16 - 8;
          const std::string pid(data.begin() + 1, data.begin() + 1 + static_cast<std::ptrdiff_t>(pidLength));
          const size_t at = 1 + pidLength + 4;
          const Bytes md5(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + 16));
          const uint32_t length = secureNodeBe32(data, at + 16);
          status = (pid == config_.productId && !faults.wrongProductId) ? 0 : 1;
          if (status == 0) {
            // A different image starts over; the same one resumes from the part held.
            if (md5 != fileMd5_ || length != fileLength_) stored_.clear();
            fileMd5_ = md5;
            fileLength_ = length;
          }
        }
        answer = {0x00, status};
        // Reports the part held, as size and CRC-32, so the peer can tell whether its own file
        // begins the same way.
        secureNodePut32(answer, static_cast<uint32_t>(stored_.size()));
        secureNodePut32(answer, vanyxsdk_crc32(stored_));
        break;
      }
      case 14: {
        uint32_t proposed = data.size() >= 5 ? secureNodeBe32(data, 1) : 0;
        // The proposal is clamped to what the node holds, and the held part is then cut back to
        // it: with 1000 bytes held, 512 keeps 512 and 2000 becomes 1000.
        proposed = std::min<uint32_t>(proposed, static_cast<uint32_t>(stored_.size()));
        stored_.resize(proposed);
        agreed_ = faults.offsetBeyondImage ? fileLength_ + 100 : proposed;
        // Packet numbers begin at 0 again after each agreed offset, whatever the offset is.
        nextPacket_ = 0;
        answer = {0x00};
        secureNodePut32(answer, agreed_);
        break;
      }
      case 15: {
        uint8_t status = 1;
        if (data.size() >= 7) {
          const uint16_t index = static_cast<uint16_t>((data[1] << 8) | data[2]);
          const uint16_t length = static_cast<uint16_t>((data[3] << 8) | data[4]);
          const uint16_t crc = static_cast<uint16_t>((data[5] << 8) | data[6]);
          const bool whole = data.size() == 7u + length;
          if (whole && index == nextPacket_ && secureNodeCrc16(data.data() + 7, length) == crc) status = 0;
          // The faults count packets by the acknowledgements given so far, refusals included,
          // while nextPacket_ starts over with each offset.
          const uint32_t packetNumber = static_cast<uint32_t>(acknowledged_);
          if (faults.dropLinkAtPacket && *faults.dropLinkAtPacket == packetNumber) {
            faults_.dropLinkAtPacket.reset();
            drop = true;
            break;
          }
          // A forced refusal stores nothing and leaves nextPacket_ alone, so the same packet can
          // be sent again and is then judged as usual.
          if (faults.refusePacket && *faults.refusePacket == packetNumber) status = 1;
          if (status == 0) {
            stored_.insert(stored_.end(), data.begin() + 7, data.end());
            ++nextPacket_;
          }
        }
        ++acknowledged_;
        answer = {0x00, status};
        break;
      }
      case 16: {
        // Before any file information fileMd5_ is empty, so even an empty image with length 0 does
        // not pass as whole.
        const bool whole = stored_.size() == fileLength_ && vanyxsdk_md5Data(stored_) == fileMd5_;
        secureEndAccepted_ = whole;
        answer = whole ? Bytes{0x00, 0x00} : Bytes{0x00, 0x01};
        doRestart = whole;
        break;
      }
      default:
        // Unknown codes are recorded above but get no answer.
        return;
    }
    // Only the data is cut; the frame around it still carries a matching length and CRC.
    if (faults.truncateAnswer && *faults.truncateAnswer == code) answer.resize(1);
  }
  if (drop) {
    dropConnection();
    return;
  }
  answerSecure(code, answer, code == 0 ? 4 : 5);
  if (!doRestart) return;
  // It reboots once its answer is on the air.
  std::weak_ptr<SimulatedMeshImageNode> weak = std::static_pointer_cast<SimulatedMeshImageNode>(shared_from_this());
  TimerHandle timer = network()->after(std::chrono::milliseconds(200), [weak] {
    if (auto self = weak.lock()) self->restart();
  });
  std::lock_guard lock(imageMutex_);
  restartTimer_ = std::move(timer);
}

void SimulatedMeshImageNode::answerSecure(uint16_t code, const Bytes& data, uint8_t secretType) {
  Bytes material;
  uint32_t sn = 0;
  {
    std::lock_guard lock(imageMutex_);
    material = config_.deviceKey;
    if (secretType == 5) material.insert(material.end(), config_.srand.begin(), config_.srand.end());
    sn = ++sn_;
  }
  Bytes body;
  secureNodePut32(body, sn);
  secureNodePut32(body, 0);
  body.push_back(static_cast<uint8_t>(code >> 8));
  body.push_back(static_cast<uint8_t>(code));
  body.push_back(static_cast<uint8_t>(data.size() >> 8));
  body.push_back(static_cast<uint8_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  const uint16_t crc = secureNodeCrc16(body.data(), body.size());
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc));
  // Rounds up to whole cipher blocks: 2 data bytes make 16 and stay so, 3 make 17 and grow to 32.
  // The CRC was taken before this fill and does not cover it.
  body.resize((body.size() + 15) / 16 * 16, 0x00);
  const Bytes iv = vanyxsdk_randomBytes(16);
  const auto cipher = vanyxsdk_aesCipher(VanyxAESMode::CBC, true, vanyxsdk_md5Data(material), iv, body, false);
  if (!cipher) return;
  Bytes frame{secretType};
  frame.insert(frame.end(), iv.begin(), iv.end());
  frame.insert(frame.end(), cipher->begin(), cipher->end());
  // Sub-packets of 20 bytes: number 0 with the frame length and version 2, then the numbered rest.
  size_t sent = 0;
  for (uint32_t number = 0; sent < frame.size(); ++number) {
    Bytes part;
    secureNodePutVarint(part, number);
    if (number == 0) {
      secureNodePutVarint(part, static_cast<uint32_t>(frame.size()));
      part.push_back(0x20);
    }
    // The header takes its share of the 20 bytes. A 33-byte frame gives 17 bytes after the three
    // header bytes of number 0, then the last 16 behind one number byte.
    const size_t take = std::min(frame.size() - sent, 20 - part.size());
    part.insert(part.end(), frame.begin() + static_cast<std::ptrdiff_t>(sent),
                frame.begin() + static_cast<std::ptrdiff_t>(sent + take));
    sent += take;
    notify(secureService(), secureNotify(), part);
  }
}

}  // namespace vanyx::testbed
