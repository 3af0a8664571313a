/*
 * Plays the device end of a Wi-Fi provisioning exchange over BLE. Written chunks are gathered into
 * a checksummed frame, which is then handled by its command byte: E0 swaps randoms under the
 * pairing key and sets the session key, and E1 brings the credentials under that session key, so
 * E0 has to come first. Replies take the same frame form and leave as notifications. dualMutex_
 * guards the shared state and is released before frames are handled or sent.
 */
#include "testbed/ble/classic_dual_mode_ble_device.h"

#include "foundation/dispatch.h"

#include "testbed/ble/older_generation_device.h"

namespace vanyx::testbed {

namespace {

constexpr size_t kDualDeviceChunk = 20;
// The bytes 55 AA, a zero byte, the command and a two-byte big-endian payload length.
constexpr size_t kDualDeviceHeader = 6;

// Adds the first `count` bytes modulo 256: 55 AA 00 E0 00 10 add up to 495, which is kept as EF.
uint8_t dualDeviceSum(const Bytes& bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

}  // namespace

BleUuid ClassicDualModeBleDevice::serviceUuid() {
  return *BleUuid::fromString("00001000-7A65-6C76-626C-636F6E666967");
}
BleUuid ClassicDualModeBleDevice::writeUuid() { return *BleUuid::fromString("00001001-7A65-6C76-626C-636F6E666967"); }
BleUuid ClassicDualModeBleDevice::notifyUuid() {
  return *BleUuid::fromString("00001002-7A65-6C76-626C-636F6E666967");
}

std::shared_ptr<ClassicDualModeBleDevice> ClassicDualModeBleDevice::create(VirtualAir& air,
                                                                           ClassicDualModeDeviceOptions options) {
  auto device = createAs<ClassicDualModeBleDevice>(air);
  {
    std::lock_guard lock(device->dualMutex_);
    // The options are stored before the device is published, so the first frame already finds its
    // keys. withWriteCharacteristic counts only when withService is set.
    device->options_ = options;
  }
  if (options.withService) {
    device->addService(serviceUuid());
    if (options.withWriteCharacteristic) {
      device->addCharacteristic(serviceUuid(), writeUuid(), kBlePropertyWrite | kBlePropertyWriteWithoutResponse);
    }
    device->addCharacteristic(serviceUuid(), notifyUuid(), kBlePropertyNotify);
  }
  device->publish();
  BleAdvertisementData advert;
  advert.localName = "classic-dual";
  advert.isConnectable = true;
  if (options.withService) advert.serviceUuids = {serviceUuid()};
  device->advertise(advert);
  return device;
}

std::vector<Bytes> ClassicDualModeBleDevice::frames() const {
  std::lock_guard lock(dualMutex_);
  return frames_;
}
// Counts frames with a wrong marker or checksum, E0 payloads that do not decrypt to six bytes, and
// E1 payloads that do not decrypt.
size_t ClassicDualModeBleDevice::rejectedFrames() const {
  std::lock_guard lock(dualMutex_);
  return rejected_;
}
Bytes ClassicDualModeBleDevice::phoneRandom() const {
  std::lock_guard lock(dualMutex_);
  return phoneRandom_;
}
Bytes ClassicDualModeBleDevice::sessionKey() const {
  std::lock_guard lock(dualMutex_);
  return sessionKey_;
}
Value ClassicDualModeBleDevice::credentials() const {
  std::lock_guard lock(dualMutex_);
  return credentials_;
}
// When off, frames are still handled: the session key and credentials are stored and onCredentials
// can run, but no reply goes out.
void ClassicDualModeBleDevice::setAnswering(bool answering) {
  std::lock_guard lock(dualMutex_);
  answering_ = answering;
}

VirtualPeripheralHandler::ConnectAnswer ClassicDualModeBleDevice::onConnectRequest(uint64_t link) {
  {
    std::lock_guard lock(dualMutex_);
    // Drops a frame cut short on an earlier link, so that its bytes are not joined to the first
    // chunk of this one.
    incoming_.clear();
  }
  return SimulatedBlePeripheral::onConnectRequest(link);
}

// The base class gets the request and the reply first; only then is the value gathered. Both kinds
// of write feed the same buffer.
void ClassicDualModeBleDevice::onWrite(const VirtualGattRequest& request, VirtualGattReply reply) {
  SimulatedBlePeripheral::onWrite(request, std::move(reply));
  if (request.characteristic == writeUuid()) take(request.value);
}

void ClassicDualModeBleDevice::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (request.characteristic == writeUuid()) take(request.value);
}

void ClassicDualModeBleDevice::take(const Bytes& chunk) {
  Bytes frame;
  {
    std::lock_guard lock(dualMutex_);
    // A chunk that opens with 55 AA starts a new frame and discards an unfinished one.
    if (chunk.size() >= 2 && chunk[0] == 0x55 && chunk[1] == 0xAA) incoming_.clear();
    incoming_.insert(incoming_.end(), chunk.begin(), chunk.end());
    if (incoming_.size() < kDualDeviceHeader) return;
    // Header, payload and one checksum byte: a length field of 00 10 gives 6 + 16 + 1 = 23 bytes,
    // which take two chunks of at most 20.
    const size_t whole = kDualDeviceHeader + (static_cast<size_t>(incoming_[4]) << 8 | incoming_[5]) + 1;
    if (incoming_.size() < whole) return;
    frame.assign(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(whole));
    // Bytes received after the end of the frame are dropped with it. The frame is recorded before
    // its checksum is tested, so frames() lists rejected ones too.
    incoming_.clear();
    frames_.push_back(frame);
    if (frame[0] != 0x55 || frame[1] != 0xAA || frame.back() != dualDeviceSum(frame, frame.size() - 1)) {
      ++rejected_;
      return;
    }
  }
  // Called after the lock is released, because handleFrame() takes dualMutex_ itself.
  handleFrame(frame);
}

void ClassicDualModeBleDevice::handleFrame(const Bytes& frame) {
  const Bytes payload(frame.begin() + kDualDeviceHeader, frame.end() - 1);
  ClassicDualModeDeviceOptions options;
  Bytes session;
  {
    std::lock_guard lock(dualMutex_);
    options = options_;
    session = sessionKey_;
  }
  using Crypto = OlderGenerationBleDevice;
  if (frame[3] == 0xE0) {
    const auto phoneRandom = Crypto::aesEcb(false, options.pairingKey, payload);
    if (!phoneRandom || phoneRandom->size() != 6) {
      std::lock_guard lock(dualMutex_);
      ++rejected_;
      return;
    }
    Bytes material(6);
    // The two randoms are combined byte by byte, for example 31 ^ 32 = 03. Where the device's
    // random is shorter than six bytes, the phone's byte stays as it is. The pairing key follows,
    // and the mix of both is the session key.
    for (size_t i = 0; i < 6; ++i) material[i] = (*phoneRandom)[i] ^ (i < options.random.size() ? options.random[i] : 0);
    material.insert(material.end(), options.pairingKey.begin(), options.pairingKey.end());
    {
      std::lock_guard lock(dualMutex_);
      phoneRandom_ = *phoneRandom;
      sessionKey_ = Crypto::mixSessionKey(material);
    }
    // Sent under the pairing key, since the phone needs this random before it can derive the
    // session key. The device has stored its own by now, ready for the E1 frame that follows.
    sendFrame(0xE0, Crypto::aesEcb(true, options.pairingKey, options.random).value_or(Bytes{}));
    return;
  }
  if (frame[3] == 0xE1) {
    const auto json = Crypto::aesEcb(false, session, payload);
    if (!json) {
      std::lock_guard lock(dualMutex_);
      ++rejected_;
      return;
    }
    Value credentials = Value::parse(std::string(json->begin(), json->end()), nullptr, false);
    {
      std::lock_guard lock(dualMutex_);
      credentials_ = credentials;
    }
    // The result byte comes from the options and not from the credentials, so a test chooses
    // success or failure beforehand.
    sendFrame(0xE1, Crypto::aesEcb(true, session, Bytes{options.wifiResult}).value_or(Bytes{}));
    if (options.wifiResult == 0x00 && options.onCredentials) {
      auto handler = options.onCredentials;
      // The handler runs from the queue, not within the write, and works on its own copies of the
      // function and the credentials.
      globalQueue()->async([handler, credentials] { handler(credentials); });
    }
  }
}

void ClassicDualModeBleDevice::sendFrame(uint8_t command, const Bytes& payload) {
  {
    std::lock_guard lock(dualMutex_);
    if (!answering_) return;
  }
  Bytes frame{0x55, 0xAA, 0x00, command, static_cast<uint8_t>(payload.size() >> 8),
              static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The checksum covers header and payload and is computed before it is appended.
  frame.push_back(dualDeviceSum(frame, frame.size()));
  // A 23-byte frame goes out as notifications of 20 and 3 bytes.
  for (size_t at = 0; at < frame.size(); at += kDualDeviceChunk) {
    const size_t end = std::min(frame.size(), at + kDualDeviceChunk);
    notify(serviceUuid(), notifyUuid(), Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at),
                                              frame.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace vanyx::testbed
