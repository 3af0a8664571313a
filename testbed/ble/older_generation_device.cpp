/*
 * Joins the sub-packets a phone writes into frames and hands each whole frame to handleFrame,
 * which a derived device supplies; answers go back through sendFrame, which cuts them up and
 * notifies the pieces. Both kinds of write to the write characteristic end in takeSubpacket, while
 * firmware writes go to the version-one target. The static helpers keep no state and give derived
 * devices their ciphers and checksums. olderMutex_ guards the reader, counters, lists and target,
 * and is released before handleFrame, notify or the target is called, since those paths can lock
 * it again.
 */
#include "testbed/ble/older_generation_device.h"

#include <openssl/evp.h>

#include "testbed/ble/ble_subpackets.h"

namespace vanyx::testbed {

namespace {

constexpr size_t kOlderDevicePacket = 20;

}  // namespace

BleUuid OlderGenerationBleDevice::serviceUuid() { return BleUuid::from16(0x1910); }
BleUuid OlderGenerationBleDevice::writeUuid() { return BleUuid::from16(0x2B11); }
BleUuid OlderGenerationBleDevice::notifyUuid() { return BleUuid::from16(0x2B10); }

// Returns none for a key that is not 16 bytes or when the cipher fails, which on decryption
// includes bad padding. Encrypting 5 bytes gives 16, and encrypting 16 gives 32, because padding
// is added even to full blocks; hence the 16 spare bytes in the buffer.
std::optional<Bytes> OlderGenerationBleDevice::aesEcb(bool encrypt, const Bytes& key, const Bytes& input) {
  if (key.size() != 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(input.size() + 16);
  int written = 0;
  int tail = 0;
  const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + written, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // Padding makes the real length known only now: decrypting the 16 bytes made from a 5-byte text
  // leaves 5.
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

Bytes OlderGenerationBleDevice::md5(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

// Works from the low bit up, starting at FFFF, which is also the result for empty input. The
// single byte FF turns the start value into FF00, and eight shifts without a polynomial step give
// 00FF.
uint16_t OlderGenerationBleDevice::crc16(const Bytes& data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// Each k[i] is still zero when it is read, so the result is plain table lookups. Sources whose
// length modulo 256 is below 16 fill the remaining places from sums of neighbouring bytes: 01 02
// gives 07, 0E, then table[02 + 01] = 09, table[00 + 02] = 0E, and zeros.
Bytes OlderGenerationBleDevice::mixSessionKey(const Bytes& s) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    table[i] = crc;
  }
  Bytes k(16, 0);
  const size_t n = s.size() % 256;
  for (size_t i = 0; i < 16; ++i) {
    if (n >= 16 || i < n) {
      k[i] = table[s[i] ^ k[i]];
    } else {
      // Reads past the end count as zero, which keeps short and empty sources within bounds; the
      // sum of the two bytes wraps to eight bits before the lookup.
      auto at = [&s](size_t j) -> uint8_t { return j < s.size() ? s[j] : 0; };
      k[i] = table[static_cast<uint8_t>(at(i - n + 1) + at(i - n)) ^ k[i]];
    }
  }
  return k;
}

std::string OlderGenerationBleDevice::hexOf(const Bytes& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

// One character that is no hex digit empties the whole result, so callers can't tell bad text from
// empty text. A last odd digit is ignored: "1aF" gives the single byte 1A.
Bytes OlderGenerationBleDevice::bytesOfHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

void OlderGenerationBleDevice::setUp(const std::string& name) {
  addService(serviceUuid())
      .addCharacteristic(serviceUuid(), writeUuid(), kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
      .addCharacteristic(serviceUuid(), notifyUuid(), kBlePropertyNotify);
  addService(BleUuid::from16(0x1912)).addCharacteristic(BleUuid::from16(0x1912), firmwareUuid(), kBlePropertyWriteWithoutResponse);
  publish();
  BleAdvertisementData advert;
  advert.localName = name;
  advert.isConnectable = true;
  advert.serviceUuids = {serviceUuid()};
  advertise(advert);
}

std::vector<OlderGenerationFrame> OlderGenerationBleDevice::frames() const {
  std::lock_guard lock(olderMutex_);
  return frames_;
}

size_t OlderGenerationBleDevice::deleteCommands() const {
  std::lock_guard lock(olderMutex_);
  return deletes_;
}

size_t OlderGenerationBleDevice::rejectedFrames() const {
  std::lock_guard lock(olderMutex_);
  return rejected_;
}

void OlderGenerationBleDevice::setAnswering(bool answering) {
  std::lock_guard lock(olderMutex_);
  answering_ = answering;
}

bool OlderGenerationBleDevice::answering() const {
  std::lock_guard lock(olderMutex_);
  return answering_;
}

// Locks olderMutex_ itself, so a derived class must not call it with that mutex held; the same
// goes for answering().
void OlderGenerationBleDevice::reject() {
  std::lock_guard lock(olderMutex_);
  ++rejected_;
}

VirtualPeripheralHandler::ConnectAnswer OlderGenerationBleDevice::onConnectRequest(uint64_t link) {
  {
    std::lock_guard lock(olderMutex_);
    // Drops a half-received frame, so that the first sub-packet of the new link isn't joined to
    // the rest of the old one. The recorded frames, the counters and the send sequence carry on
    // across links.
    reader_.reset();
  }
  return SimulatedBlePeripheral::onConnectRequest(link);
}

void OlderGenerationBleDevice::onWrite(const VirtualGattRequest& request, VirtualGattReply reply) {
  // The reply is moved into the base class here and must not be used afterwards. The base runs
  // before the frame is handled, so the write is dealt with before any answer is notified.
  SimulatedBlePeripheral::onWrite(request, std::move(reply));
  if (request.characteristic == writeUuid()) takeSubpacket(request.value);
}

void OlderGenerationBleDevice::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (request.characteristic == writeUuid()) takeSubpacket(request.value);
  if (request.characteristic == firmwareUuid()) {
    std::shared_ptr<VersionOneFirmwareTarget> target;
    {
      std::lock_guard lock(olderMutex_);
      // The shared pointer is copied so that the target stays alive and can be called without the
      // lock; an answer it emits during the call may come back into code that locks olderMutex_.
      target = versionOne_;
    }
    if (target) target->takeWrite(request.value);
  }
}

BleUuid OlderGenerationBleDevice::firmwareUuid() { return BleUuid::from16(0x2B12); }

void OlderGenerationBleDevice::setVersionOneTarget(std::shared_ptr<VersionOneFirmwareTarget> target) {
  // The device owns the target, so the target's callback holds the device only weakly; a strong
  // pointer would keep both alive for ever. The device must already be held by a shared_ptr here,
  // and target must not be null.
  std::weak_ptr<SimulatedBlePeripheral> weak = shared_from_this();
  target->setEmit([weak](const Bytes& answer) {
    if (auto self = std::static_pointer_cast<OlderGenerationBleDevice>(weak.lock())) self->emitVersionOneEnd(answer);
  });
  std::lock_guard lock(olderMutex_);
  versionOne_ = std::move(target);
}

void OlderGenerationBleDevice::emitVersionOneEnd(const Bytes& answer) { notify(serviceUuid(), notifyUuid(), answer); }

void OlderGenerationBleDevice::takeSubpacket(const Bytes& packet) {
  std::optional<OlderGenerationFrame> done;
  {
    std::lock_guard lock(olderMutex_);
    // Compared before the reader sees the packet, so a delete command counts neither as a frame
    // nor as a rejection and leaves a partly received frame as it was.
    if (packet == Bytes{0x00, 0x00, 0x63}) {
      ++deletes_;
      return;
    }
    const auto outcome = reader_.take(packet);
    if (outcome == BleSubpacketReader::Outcome::rejected) ++rejected_;
    if (outcome == BleSubpacketReader::Outcome::whole) {
      // The high half of the header is the frame's type: header 43 gives nibble 4. The low half,
      // the sequence, is not kept.
      done = OlderGenerationFrame{static_cast<uint8_t>(reader_.header() >> 4), reader_.takeFrame()};
      frames_.push_back(*done);
    }
  }
  // Runs after the lock is released, because handlers take olderMutex_ to read their state and to
  // answer.
  if (done) handleFrame(done->nibble, done->frame);
}

void OlderGenerationBleDevice::sendFrame(uint8_t nibble, const Bytes& frame) {
  uint8_t sequence = 0;
  {
    std::lock_guard lock(olderMutex_);
    sequence = sequence_;
    // The sequence has four bits, so 15 is followed by 0. With nibble 5 and sequence 3 the header
    // is 53.
    sequence_ = static_cast<uint8_t>((sequence_ + 1) & 0x0F);
  }
  const auto header = static_cast<uint8_t>((nibble & 0x0F) << 4 | sequence);
  auto packets = bleSubpackets(frame, header, kOlderDevicePacket);
  {
    std::lock_guard lock(olderMutex_);
    lastSent_ = std::vector<Bytes>(packets.begin(), packets.end());
  }
  for (const auto& packet : packets) notify(serviceUuid(), notifyUuid(), packet);
}

// Takes no new sequence number, so the phone gets the very same header and bytes again. Before the
// first sendFrame there is nothing to repeat and nothing is notified.
void OlderGenerationBleDevice::replayLastFrame() {
  std::vector<Bytes> packets;
  {
    std::lock_guard lock(olderMutex_);
    packets = lastSent_;
  }
  for (const auto& packet : packets) notify(serviceUuid(), notifyUuid(), packet);
}

}  // namespace vanyx::testbed
