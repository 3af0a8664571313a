/*
 * Simulates a Security device on the virtual air, from advertisement and GATT database to
 * encrypted command frames. Written packets are joined into a frame, checked against the write
 * refusal, decrypted by readCommand and dispatched by handleFrame to an attached helper or a
 * built-in reply; sendFrame encrypts the result under the key the flag names, splits it and
 * notifies. secMutex_ guards the state these steps share. It is released before helpers and
 * callbacks run and before a frame is sent, because sendFrame takes it again. setUp must run
 * before the device is used.
 */
#include "testbed/ble/security_ble_device.h"

#include "testbed/ble/security_big_data_store.h"
#include "testbed/ble/security_chip_side.h"

#include "testbed/ble/security_local_key_agreement.h"
#include "testbed/ble/ble_subpackets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vanyx::testbed {

namespace {

constexpr size_t kSecDevBlock = 16;
// Sequence number (4), answered sequence number (4), type (2) and payload length (2).
constexpr size_t kSecDevHeader = 12;
// The packed uuid (16), the first six characters of the local key and the device id filled to 22
// bytes.
constexpr size_t kSecDevIdentity = 44;
constexpr size_t kSecDevPlainPacket = 20;
constexpr uint16_t kSecDevCommandUnpair = 0x0005;
constexpr uint16_t kSecDevCommandReset = 0x0006;
// A character's position is its 6-bit value: 'a' is 10, 'A' is 36 and 'Z' is 61.
constexpr const char* kSecDevAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

Bytes secDevMd5(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

Bytes secDevText(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string secDevHex(const Bytes& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

// Reads pairs of digits. A character that is no hex digit counts as 0 and an odd last digit is
// dropped, so "1G2" gives the single byte 10.
Bytes secDevFromHex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

// CRC-16 with initial value FFFF and the reflected polynomial A001, no final XOR.
uint16_t secDevCrc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// CBC without padding: the caller brings whole blocks, a 16-byte key and a 16-byte IV, and gets
// nothing otherwise. readCommand relies on this to reject a frame with a broken cipher length.
std::optional<Bytes> secDevCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
  if (key.size() != 16 || iv.size() != 16 || input.size() % kSecDevBlock) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(input.size() + kSecDevBlock);
  int written = 0;
  int tail = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + written, &tail) == 1;
  // Freed before the result is looked at, so the failing path releases the context too.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

void secDevPut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void secDevPut32(Bytes& out, uint32_t v) {
  secDevPut16(out, v >> 16);
  secDevPut16(out, v & 0xFFFF);
}
uint32_t secDevGet32(const Bytes& b, size_t at) {
  // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int. The caller makes sure that four bytes are there.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// "4.8" as 4 and 8.
std::pair<int, int> secDevVersion(const std::string& pv) {
  const auto dot = pv.find('.');
  // Without a dot the minor version is 0.
  if (dot == std::string::npos) return {std::atoi(pv.c_str()), 0};
  return {std::atoi(pv.substr(0, dot).c_str()), std::atoi(pv.substr(dot + 1).c_str())};
}

double secDevVersionNumber(const std::string& pv) {
  const auto [major, minor] = secDevVersion(pv);
  // The minor version counts as tenths, 4.8 as 4 + 0.8, so it must be a single digit for the
  // comparisons with limits such as 3.3 and 4.8 to hold.
  return major + minor / 10.0;
}

// A 20-character uuid packed 6 bits a character into 15 bytes, then FF; any other uuid as its bytes.
Bytes secDevPairingId(const std::string& uuid) {
  // 20 characters of 6 bits are 120 bits, or 15 bytes; the closing FF makes 16, one AES block.
  if (uuid.size() != 20) return secDevText(uuid);
  std::string bits;
  for (char c : uuid) {
    const char* at = std::strchr(kSecDevAlphabet, c);
    const int value = at ? static_cast<int>(at - kSecDevAlphabet) : 0;
    // Highest bit first. "a0" becomes 001010 000000, so the first byte is 00101000, or 0x28.
    for (int i = 5; i >= 0; --i) bits.push_back(((value >> i) & 1) ? '1' : '0');
  }
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  out.push_back(0xFF);
  return out;
}

}  // namespace

BleUuid SecurityBleDevice::serviceUuid(int v) { return BleUuid::from16(v < 4 ? 0x1910 : 0xFD50); }
BleUuid SecurityBleDevice::writeUuid(int v) {
  return v < 4 ? BleUuid::from16(0x2B11) : *BleUuid::fromString("00000001-0000-1001-8001-00805F9B07D0");
}
BleUuid SecurityBleDevice::notifyUuid(int v) {
  return v < 4 ? BleUuid::from16(0x2B10) : *BleUuid::fromString("00000002-0000-1001-8001-00805F9B07D0");
}
BleUuid SecurityBleDevice::advertisementUuid() { return *BleUuid::fromString("00000003-0000-1001-8001-00805F9B07D0"); }

std::shared_ptr<SecurityBleDevice> SecurityBleDevice::create(VirtualAir& air, SecurityDeviceProfile profile,
                                                             SecurityDeviceKeys keys) {
  VirtualPeripheralConfig config;
  // Read here because the profile is moved away two lines below.
  config.maximumMtu = profile.maximumMtu;
  auto device = createAs<SecurityBleDevice>(air, config);
  device->setUp(std::move(profile), std::move(keys));
  return device;
}

// The lock ends with the inner block, since advertisement() takes it again. The database is built
// before advertising, so a phone that connects at once finds the services.
void SecurityBleDevice::setUp(SecurityDeviceProfile profile, SecurityDeviceKeys keys) {
  {
    std::lock_guard lock(secMutex_);
    profile_ = std::move(profile);
    keys_ = std::move(keys);
  }
  buildDatabase(DatabaseFault::none);
  advertise(advertisement());
}

// The layout follows `advertVersion`: 3 and 4 carry identity data, any other value gives the name
// and the FD50 service without manufacturer data.
BleAdvertisementData SecurityBleDevice::advertisement() const {
  std::lock_guard lock(secMutex_);
  BleAdvertisementData advert;
  advert.localName = profile_.name;
  advert.isConnectable = true;
  const Bytes pid = secDevText(profile_.productId);
  // The uuid travels packed (6 bits a character, then FF) and encrypted under the MD5 of the key material.
  auto encryptedUuid = [&](const Bytes& material) {
    const Bytes key = secDevMd5(material);
    // A uuid that does not come to whole blocks cannot be encrypted and leaves the uuid part
    // empty.
    return secDevCbc(true, key, key, secDevPairingId(keys_.uuid)).value_or(Bytes{});
  };
  const uint16_t cap = profile_.advertCapability;
  if (profile_.advertVersion == 3) {
    uint8_t flags = 0;
    // A bound device that supports but has not executed V2 has 0x80 | 0x20 = 0xA0.
    if (profile_.bound) flags |= 0x80;
    if (profile_.executedV2) flags |= 0x40;
    if (profile_.supportV2) flags |= 0x20;
    // D0 07: a 24-byte layout beginning 59 02 would read as another kind.
    Bytes manufacturer{0xD0, 0x07, flags, 0x03, 0x03, static_cast<uint8_t>(cap >> 8), static_cast<uint8_t>(cap), 0x00};
    // The key material is the product id, which the phone finds in the A201 service data below.
    const Bytes uuid = encryptedUuid(pid);
    manufacturer.insert(manufacturer.end(), uuid.begin(), uuid.end());
    advert.manufacturerData = manufacturer;
    Bytes a201{0x00};
    a201.insert(a201.end(), pid.begin(), pid.end());
    advert.serviceUuids = {BleUuid::from16(0xA201)};
    advert.setServiceData(BleUuid::from16(0xA201), a201);
    return advert;
  }
  if (profile_.advertVersion == 4) {
    // A bound device that supports V2 gives 0x4000 + 0x0800 + 0x0100 + 0x0004 = 0x4904.
    uint16_t control = 4u << 12;
    if (profile_.bound) control |= 1u << 11;
    control |= 1u << 8;  // id included
    if (profile_.executedV2) control |= 1u << 3;
    if (profile_.supportV2) control |= 1u << 2;
    Bytes fd50{static_cast<uint8_t>(control >> 8), static_cast<uint8_t>(control), 0x00,
               static_cast<uint8_t>(pid.size())};
    fd50.insert(fd50.end(), pid.begin(), pid.end());
    // Replaced before the uuid is encrypted: the key comes from the FD50 data as sent, so the
    // phone can still decrypt the uuid with an overridden value.
    if (fd50Override_) fd50 = *fd50Override_;
    Bytes manufacturer{0x59, 0x02, static_cast<uint8_t>(profile_.advertMacId ? 6 : 0), static_cast<uint8_t>(cap >> 8),
                       static_cast<uint8_t>(cap),
                       static_cast<uint8_t>((profile_.advertMacId ? 0x00 : 0x01) | profile_.advertFlags)};
    if (profile_.advertMacId) {
      manufacturer.push_back(0x00);
      manufacturer.insert(manufacturer.end(), profile_.mac.begin(), profile_.mac.end());
    } else {
      const Bytes uuid = encryptedUuid(fd50);
      manufacturer.insert(manufacturer.end(), uuid.begin(), uuid.end());
    }
    advert.manufacturerData = manufacturer;
    advert.serviceUuids = {BleUuid::from16(0xFD50)};
    advert.setServiceData(BleUuid::from16(0xFD50), fd50);
    return advert;
  }
  advert.serviceUuids = {BleUuid::from16(0xFD50)};
  return advert;
}

void SecurityBleDevice::buildDatabase(DatabaseFault fault) {
  const int v = profile_.gattVersion;
  const BleUuid frame = serviceUuid(v);
  // Removes what an earlier call may have added, so that a second call replaces the database and
  // does not double it.
  for (const auto& uuid : {frame, BleUuid::from16(0x1912), BleUuid::from16(0x180A)}) removeService(uuid);
  if (fault == DatabaseFault::noServices) {
    publish();
    return;
  }
  if (fault == DatabaseFault::noFrameService) {
    // Something else answers, so the phone sees services but not the frame service.
    addService(BleUuid::from16(0x180A));
  } else {
    // With notifyRefused the notify characteristic is present but offers reading alone, so the
    // phone finds it and cannot subscribe.
    addService(frame)
        .addCharacteristic(frame, writeUuid(v),
                           profile_.writeWithResponseOnly ? kBlePropertyWrite
                                                          : kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
        .addCharacteristic(frame, notifyUuid(v), fault == DatabaseFault::notifyRefused ? kBlePropertyRead : kBlePropertyNotify);
    // Both conditions must hold: below version 4 this characteristic is left out whatever the
    // profile says.
    if (profile_.hasAdvertisementCharacteristic && v >= 4) {
      addCharacteristic(frame, advertisementUuid(), kBlePropertyRead, profile_.advertisementValue);
    }
  }
  // Independent of the frame service, so it is still offered under noFrameService.
  if (profile_.hasFirmwareCharacteristic) {
    addService(BleUuid::from16(0x1912))
        .addCharacteristic(BleUuid::from16(0x1912), BleUuid::from16(0x2B12), kBlePropertyWriteWithoutResponse);
  }
  publish();
}

// With `firstConnectOnly` the fault lasts until onDisconnected rebuilds the sound database.
// Setting DatabaseFault::none also clears a pending restore.
void SecurityBleDevice::setDatabaseFault(DatabaseFault fault, bool firstConnectOnly) {
  {
    std::lock_guard lock(secMutex_);
    faultUntilDisconnect_ = firstConnectOnly && fault != DatabaseFault::none;
  }
  buildDatabase(fault);
}

std::vector<SecurityDeviceCommand> SecurityBleDevice::commands() const {
  std::lock_guard lock(secMutex_);
  return commands_;
}

std::vector<SecurityDeviceCommand> SecurityBleDevice::commandsOfType(uint16_t type) const {
  std::vector<SecurityDeviceCommand> out;
  // Filters a snapshot: commands() takes the lock and returns a copy.
  for (const auto& c : commands()) {
    if (c.type == type) out.push_back(c);
  }
  return out;
}

std::optional<SecurityPairRequest> SecurityBleDevice::pairRequest() const {
  std::lock_guard lock(secMutex_);
  return pairRequest_;
}

size_t SecurityBleDevice::rejectedFrames() const {
  std::lock_guard lock(secMutex_);
  return rejected_;
}

// A device that does not answer still reads and records commands, and still judges a pair request.
void SecurityBleDevice::setAnswering(bool answering) {
  std::lock_guard lock(secMutex_);
  answering_ = answering;
}
// The first byte also decides whether a matching pair request binds the device, see
// becomeBoundAfterPairRequest.
void SecurityBleDevice::setPairAnswer(Bytes answer) {
  std::lock_guard lock(secMutex_);
  pairAnswer_ = std::move(answer);
}
// Lasts for one frame: sendFrame sets it back to none as it reads it.
void SecurityBleDevice::setTamper(Tamper tamper) {
  std::lock_guard lock(secMutex_);
  tamper_ = tamper;
}
void SecurityBleDevice::setMissingServiceOnFirstConnect(bool missing) {
  setDatabaseFault(missing ? DatabaseFault::noFrameService : DatabaseFault::none, true);
}
void SecurityBleDevice::setFrameServiceHidden(bool hidden) {
  setDatabaseFault(hidden ? DatabaseFault::noFrameService : DatabaseFault::none, false);
}

void SecurityBleDevice::setNeverConnect(bool never) {
  std::lock_guard lock(secMutex_);
  neverConnect_ = never;
}
void SecurityBleDevice::setLinkEncrypted(bool encrypted) {
  std::lock_guard lock(secMutex_);
  linkEncrypted_ = encrypted;
}

VirtualPeripheralHandler::ConnectAnswer SecurityBleDevice::onConnectRequest(uint64_t link) {
  {
    std::lock_guard lock(secMutex_);
    // Ignoring wins over refusing when both are set. Neither is counted as a connection.
    if (neverConnect_) return ConnectAnswer::ignore;
    if (refuseConnect_) return ConnectAnswer::refuse;
    ++connects_;
    // Drops a frame left half collected by an earlier connection, which would otherwise mix with
    // the first packets of this one.
    reader_.reset();
  }
  return SimulatedBlePeripheral::onConnectRequest(link);
}

void SecurityBleDevice::onDisconnected(uint64_t) {
  bool restore = false;
  {
    std::lock_guard lock(secMutex_);
    // Reads and clears the mark in one step, so the database is restored once. The rebuild runs
    // after the lock is released.
    restore = std::exchange(faultUntilDisconnect_, false);
  }
  if (restore) buildDatabase(DatabaseFault::none);
}

void SecurityBleDevice::onWrite(const VirtualGattRequest& request, VirtualGattReply reply) {
  if (request.characteristic != writeUuid(profile_.gattVersion)) {
    SimulatedBlePeripheral::onWrite(request, std::move(reply));
    passExtraWrite(request);
    return;
  }
  // The frame is put together before the write is answered, because a refusal has to go out as the
  // answer to the write that completes the frame.
  const auto frame = takeSubpacket(request.value);
  std::optional<int64_t> refusal;
  if (frame) {
    std::lock_guard lock(secMutex_);
    // The refusal is set here, since refusesWriteOf returned true under this same lock.
    if (refusesWriteOf(*frame)) refusal = writeRefusal_->attError;
  }
  if (refusal) {
    // A refused command goes neither to the base class nor to handleFrame; it shows up in
    // refusedCommands() and not in commands().
    deliver(std::move(reply), *refusal, {});
    return;
  }
  // The write is passed on with its reply before the command is handled, so the device's
  // notifications follow it.
  SimulatedBlePeripheral::onWrite(request, std::move(reply));
  if (frame) handleFrame(*frame);
}

void SecurityBleDevice::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  // Writes to 2B12 are raw firmware data without sub-packets, so they bypass the frame reader.
  if (request.characteristic == BleUuid::from16(0x2B12)) {
    std::shared_ptr<VersionOneFirmwareTarget> target;
    {
      std::lock_guard lock(secMutex_);
      target = versionOneFirmware_;
    }
    if (target) target->takeWrite(request.value);
    return;
  }
  if (request.characteristic != writeUuid(profile_.gattVersion)) {
    passExtraWrite(request);
    return;
  }
  const auto frame = takeSubpacket(request.value);
  if (!frame) return;
  {
    // A write without response cannot be refused: the refused command is dropped without a word.
    std::lock_guard lock(secMutex_);
    if (refusesWriteOf(*frame)) return;
  }
  handleFrame(*frame);
}

// Stored for the next advertisement() call; setting it does not start a new advertisement.
void SecurityBleDevice::setServiceDataOverride(std::optional<Bytes> fd50) {
  std::lock_guard lock(secMutex_);
  fd50Override_ = std::move(fd50);
}

void SecurityBleDevice::setExtraWriteHandler(std::function<void(const BleUuid&, const Bytes&)> handler) {
  std::lock_guard lock(secMutex_);
  extraWriteHandler_ = std::move(handler);
}

void SecurityBleDevice::passExtraWrite(const VirtualGattRequest& request) {
  std::function<void(const BleUuid&, const Bytes&)> handler;
  {
    std::lock_guard lock(secMutex_);
    // Copied under the lock and called outside it, so that the handler may call back into this
    // device.
    handler = extraWriteHandler_;
  }
  if (handler) handler(request.characteristic, request.value);
}

void SecurityBleDevice::setFileTransferTarget(std::shared_ptr<FileTransferTarget> target) {
  std::lock_guard lock(secMutex_);
  fileTransfer_ = std::move(target);
}

void SecurityBleDevice::setVoiceSide(std::shared_ptr<SecurityVoiceSide> voice) {
  uint8_t header = 0;
  {
    std::lock_guard lock(secMutex_);
    voice_ = voice;
    // The major protocol version in the high nibble: "4.8" gives 0x40. An empty version counts as
    // 4.
    header = static_cast<uint8_t>(((profile_.pv.empty() ? 4 : std::atoi(profile_.pv.c_str())) & 0x0F) << 4);
  }
  if (!voice) return;
  // The device holds the voice side and the voice side holds this callback. A weak pointer keeps
  // the two from holding each other alive.
  std::weak_ptr<SecurityBleDevice> weak = std::static_pointer_cast<SecurityBleDevice>(shared_from_this());
  voice->attach(
      [weak](uint16_t type, const Bytes& payload) {
        if (auto self = weak.lock()) self->sendReport(type, payload);
      },
      header);
}

// Taken over as the firmware version once, when the device's own firmware target confirms the end
// of an update.
void SecurityBleDevice::setVersionAfterUpdate(std::string version) {
  std::lock_guard lock(secMutex_);
  versionAfterUpdate_ = std::move(version);
}

void SecurityBleDevice::setBigDataStore(std::shared_ptr<SecurityBigDataStore> store) {
  std::lock_guard lock(secMutex_);
  bigData_ = std::move(store);
}

void SecurityBleDevice::setFirmwareTargets(std::shared_ptr<SecurityFirmwareTarget> device,
                                           std::shared_ptr<SecurityFirmwareTarget> child,
                                           std::shared_ptr<VersionOneFirmwareTarget> versionOne) {
  // The device owns the targets and the targets keep these callbacks, so they hold the device
  // weakly; after it is gone they do nothing.
  std::weak_ptr<SimulatedBlePeripheral> weak = shared_from_this();
  for (const auto& target : {device, child}) {
    if (target) {
      target->setDropLink([weak] {
        if (auto self = weak.lock()) self->dropConnection();
      });
    }
  }
  if (versionOne) {
    const int v = profile_.gattVersion;
    // The answers of this target go out as bare notifications, without encryption, frame or
    // sub-packet header.
    versionOne->setEmit([weak, v](const Bytes& answer) {
      if (auto self = weak.lock()) self->notify(serviceUuid(v), notifyUuid(v), answer);
    });
  }
  // Stored after the callbacks are in place, so a write cannot reach a target through this device
  // before it can reply.
  std::lock_guard lock(secMutex_);
  firmware_ = std::move(device);
  childFirmware_ = std::move(child);
  versionOneFirmware_ = std::move(versionOne);
}

// Gives the frame when this packet completes it. A rejected packet is counted; one that leaves the
// frame unfinished gives nothing and is not counted.
std::optional<Bytes> SecurityBleDevice::takeSubpacket(const Bytes& packet) {
  std::lock_guard lock(secMutex_);
  const auto outcome = reader_.take(packet);
  if (outcome == BleSubpacketReader::Outcome::rejected) ++rejected_;
  if (outcome == BleSubpacketReader::Outcome::whole) return reader_.takeFrame();
  return std::nullopt;
}

void SecurityBleDevice::setWriteRefusal(std::optional<WriteRefusal> refusal) {
  std::lock_guard lock(secMutex_);
  writeRefusal_ = refusal;
}

std::vector<SecurityDeviceCommand> SecurityBleDevice::refusedCommands() const {
  std::lock_guard lock(secMutex_);
  return refusedCommands_;
}

// Called with secMutex_ held. The command must match the type, the transport type if one is set,
// and the payload prefix; an empty prefix matches any payload. A match is recorded here, so call
// this once for a frame.
bool SecurityBleDevice::refusesWriteOf(const Bytes& frame) {
  if (!writeRefusal_) return false;
  const auto command = readCommand(frame);
  if (!command || command->type != writeRefusal_->type) return false;
  if (writeRefusal_->transportType) {
    // Wi-Fi transport data in one frame: head 00 00, then the 16-bit transport type.
    const Bytes& p = command->payload;
    // The payload 00 00 00 07 carries transport type 7. The size is checked first because four
    // bytes are read.
    if (p.size() < 4 || p[0] != 0x00 || p[1] != 0x00 ||
        ((uint16_t{p[2]} << 8) | p[3]) != *writeRefusal_->transportType) {
      return false;
    }
  }
  const Bytes& prefix = writeRefusal_->payloadPrefix;
  if (command->payload.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), command->payload.begin())) {
    return false;
  }
  refusedCommands_.push_back(*command);
  return true;
}

Bytes SecurityBleDevice::sessionKey() const {
  std::lock_guard lock(secMutex_);
  // Flags 5 and 15 always lead to a key in keyOfFlag, so the result can be dereferenced.
  return *keyOfFlag(profile_.supportV2 ? 15 : 5);
}

// Maps the flag at the head of a frame to its key, or to nothing when there is none, which makes
// the frame unreadable or unsendable. Called with secMutex_ held.
std::optional<Bytes> SecurityBleDevice::keyOfFlag(uint8_t flag) const {
  // Asked first, so a key from there replaces the usual key of the same flag.
  if (auto key = resetKeyOfFlag(flag)) return key;
  // A local key with fewer than six characters is used whole.
  const std::string prefix = keys_.localKey.substr(0, std::min<size_t>(6, keys_.localKey.size()));
  // Flags 11 and up name the second-version forms, whose keys mix in the secret key.
  const bool second = flag >= 11;
  // First-version flags use the six-character prefix; second-version flags use the whole local key
  // followed by the secret key.
  const Bytes loginMaterial = second ? secDevText(keys_.localKey + keys_.secretKey) : secDevText(prefix);
  const std::string key1Hex = cloudEncryptedAuthKey(profile_, keys_);
  switch (flag) {
    case 1: case 11: case 16:
      // Without a key 1, frames under these flags cannot be read.
      if (key1Hex.empty()) return std::nullopt;
      return secDevFromHex(key1Hex);
    case 2: case 12: {
      // The pairing key is the MD5 of the bytes of key 1 followed by the device random, so it
      // changes with `srand`.
      Bytes material = secDevFromHex(key1Hex);
      material.insert(material.end(), keys_.srand.begin(), keys_.srand.end());
      return secDevMd5(material);
    }
    case 4: case 14:
      return secDevMd5(loginMaterial);
    case 6:
      // Empty until localKeyExchange has agreed on a secret.
      if (key6_.empty()) return std::nullopt;
      return key6_;
    case 5: case 15: {
      // Built like the auth key of the same version, but with the device random added to the
      // material.
      Bytes material = loginMaterial;
      material.insert(material.end(), keys_.srand.begin(), keys_.srand.end());
      return secDevMd5(material);
    }
    default:
      return std::nullopt;
  }
}

void SecurityBleDevice::setChipSide(std::shared_ptr<SecurityChipSide> chip) {
  std::lock_guard lock(secMutex_);
  chip_ = std::move(chip);
}

// These types are the phone's replies to what the device sent. handleFrame records them and stops,
// since a reply to a reply would be one the phone does not expect.
bool SecurityBleDevice::isPhoneAnswerType(uint16_t type) {
  switch (type) {
    case 0x0022:                   // network error report
    case 0x0030: case 0x0031:      // voice control and audio acknowledgements, first family
    case 0x0035:                   // voice token segment acknowledgements
    case 0x0090: case 0x0091:      // the same, second family
    case 0x8011: case 0x8012: case 0x8013: case 0x8014:
    case 0x8015: case 0x8016: case 0x8017: case 0x8018:
    case 0x801F:                   // combo transport segment acknowledgements
      return true;
    default:
      return false;
  }
}

// Splits one long message into parts and sends each as a report of its own. The head is put in
// after the split, so `subpackageSize` does not count it.
void SecurityBleDevice::sendSegmented(uint16_t type, const Bytes& head, const Bytes& message, size_t subpackageSize) {
  uint8_t version = 0;
  {
    std::lock_guard lock(secMutex_);
    // Read in a short locked block, since sendReport ends in sendFrame, which takes the lock
    // itself.
    version = static_cast<uint8_t>((profile_.pv.empty() ? 4 : std::atoi(profile_.pv.c_str())) & 0x0F);
  }
  for (auto part : bleSubpackets(message, static_cast<uint8_t>(version << 4), subpackageSize)) {
    part.insert(part.begin(), head.begin(), head.end());
    sendReport(type, part);
  }
}

// Finds who answers a frame. Attached helpers are asked first, by type range, then the variant and
// transfer handlers, then an answer set by setCommandAnswer, and last the built-in replies. The
// answer goes out under the flag of the request, so the phone can read it with the key it used.
void SecurityBleDevice::handleFrame(const Bytes& frame) {
  if (frame.empty()) return;
  const uint8_t flag = frame[0];
  std::optional<Bytes> plain;
  {
    // A unique_lock because the branches below release it before they call a helper or send.
    std::unique_lock lock(secMutex_);
    const auto read = readCommand(frame);
    if (!read) {
      ++rejected_;
      return;
    }
    // Refers into `read`, which lives to the end of this block, so it stays valid after the lock
    // is released.
    const SecurityDeviceCommand& command = *read;
    // Kept for sendFrame, which puts it into frames whose type has the top bit set.
    lastAppSn_ = command.sn;
    commands_.push_back(command);
    // Judged before the check for answering, so even a silent device records the pair request and
    // can become bound.
    if (command.type == 0x0001) {
      readPairRequest(command.payload);
      becomeBoundAfterPairRequest();
    }
    if (!answering_) return;
    // Stands before the check for phone answers, so that acknowledgements the voice side takes
    // reach it.
    if (voice_ && SecurityVoiceSide::takesType(command.type)) {
      // The copied pointer keeps the helper alive if it is replaced once the lock is gone. The
      // branches below do the same.
      auto voice = voice_;
      lock.unlock();
      if (auto reply = voice->answer(command.type, command.payload)) answer(flag, command.type, *reply);
      return;
    }
    if (isPhoneAnswerType(command.type)) return;
    if (chip_ && command.type >= 21 && command.type <= 23) {
      auto chip = chip_;
      lock.unlock();
      if (auto reply = chip->answer(command.type, command.payload)) answer(flag, command.type, *reply);
      return;
    }
    if (fileTransfer_ && command.type >= 0x0070 && command.type <= 0x0073) {
      auto files = fileTransfer_;
      lock.unlock();
      // No value at either level means silence: nothing is sent, and the command goes no further.
      if (auto reply = files->answer(command.type, command.payload); reply && *reply) answer(flag, command.type, **reply);
      return;
    }
    if (bigData_ && (command.type == 0x0007 || command.type == 0x0008 || command.type == 0x000A)) {
      auto store = bigData_;
      lock.unlock();
      if (auto reply = store->answer(command.type, command.payload); reply && *reply) answer(flag, command.type, **reply);
      // The packages follow the answer that announces their block's length and check. After a
      // summary or a delete nothing new is queued.
      for (const auto& package : store->takePackages()) sendReport(0x0009, package);
      return;
    }
    // Types 0C to 10 belong to the device's own firmware, 80 to 84 to that of the child.
    auto firmware = command.type >= 0x000C && command.type <= 0x0010 ? firmware_
                    : command.type >= 0x0080 && command.type <= 0x0084 ? childFirmware_
                                                                         : nullptr;
    if (firmware) {
      lock.unlock();
      if (auto reply = firmware->answer(command.type, command.payload)) {
        if (*reply) answer(flag, command.type, **reply);
        // The image is whole and checked: the device runs it from its next connection on.
        if (firmware->endConfirmed()) {
          std::lock_guard restart(secMutex_);
          // A finished child update leaves the version alone. The exchange empties the stored
          // version, so a later confirmation does not apply it again.
          if (firmware == firmware_ && !versionAfterUpdate_.empty()) {
            profile_.firmwareVersion = std::exchange(versionAfterUpdate_, {});
          }
        }
        return;
      }
      // The target did not know the command. The lock is taken again because the handlers below
      // read shared state.
      lock.lock();
    }
    // Single-frame Wi-Fi transport data of the local activation (types 7 to 9) is the local side's to answer.
    const bool localTransportFrame = command.type == 0x801E && !localMachineKey_.empty() &&
                                     command.payload.size() >= 4 && command.payload[0] == 0x00 &&
                                     command.payload[1] == 0x00 && command.payload[2] == 0x00 &&
                                     command.payload[3] >= 7 && command.payload[3] <= 9;
    // A variant's own commands come first: a plug-and-play device takes the activation answer (27) itself,
    // where a plain device answers it as one more transfer.
    std::optional<std::optional<Bytes>> special = variantAnswer(command);
    // A local activation frame is kept from the transfer handler, so that it reaches
    // localTransport further down, unless a variant has claimed it.
    if (!special && !localTransportFrame) special = transferAnswer(command, frame);
    if (special) {
      plain.reset();
      if (*special) plain = **special;
      lock.unlock();
      if (plain) answer(flag, command.type, *plain);
      // Sent after the answer to 801C and without the lock, so the phone has its reply before the
      // next piece.
      if (command.type == 0x801C) sendNextAppSubpackage();
      afterVariantAnswer(command);
      return;
    }
    // A chosen answer without a value keeps the device silent. The return also skips the unbinding
    // below, so a chosen answer to an unpair or reset command leaves the device bound.
    if (auto chosen = commandAnswers_.find(command.type); chosen != commandAnswers_.end()) {
      const std::optional<Bytes> reply = chosen->second;
      lock.unlock();
      if (reply) answer(flag, command.type, *reply);
      return;
    }
    // Unpairing and the factory reset leave the device unbound, advertising as a new device.
    if (command.type == kSecDevCommandUnpair || command.type == kSecDevCommandReset) profile_.bound = false;
    // The type is put in front as two bytes, so below the payload starts at offset 2.
    plain = command.payload;
    plain->insert(plain->begin(), static_cast<uint8_t>(command.type));
    plain->insert(plain->begin(), static_cast<uint8_t>(command.type >> 8));
  }
  const uint16_t type = static_cast<uint16_t>(((*plain)[0] << 8) | (*plain)[1]);
  Bytes reply;
  // Built-in replies. The functions called here expect the lock, so the branches take it for the
  // call and release it before answer(). A type without a reply of its own is acknowledged with
  // 00.
  if (type == 0x0000) {
    std::lock_guard lock(secMutex_);
    reply = deviceInformation();
  } else if (type == 0x0001) {
    std::lock_guard lock(secMutex_);
    reply = pairAnswer_;
  } else if (type == 0x0020) {
    std::lock_guard lock(secMutex_);
    reply = localKeyExchange(Bytes(plain->begin() + 2, plain->end()));
  } else if (type == 0x801E) {
    std::lock_guard lock(secMutex_);
    reply = localTransport(Bytes(plain->begin() + 2, plain->end()));
  } else {
    reply = {0x00};
  }
  answer(flag, type, reply);
}

// Decrypts and checks one frame without changing the device, so the refusal check and handleFrame
// can both call it. Nothing comes back for an unknown flag, a broken cipher length, a short header
// or a wrong CRC. Called with secMutex_ held.
std::optional<SecurityDeviceCommand> SecurityBleDevice::readCommand(const Bytes& frame) const {
  if (frame.empty()) return std::nullopt;
  const uint8_t flag = frame[0];
  std::optional<Bytes> plain;
  if (flag == 0) {
    // Flag 0 means that the rest of the frame is plain.
    plain = Bytes(frame.begin() + 1, frame.end());
  } else if (frame.size() > 1 + kSecDevBlock) {
    const auto key = keyOfFlag(flag);
    if (key) {
      // Bytes 1 to 16 are the IV; the cipher text starts at 17.
      plain = secDevCbc(false, *key, Bytes(frame.begin() + 1, frame.begin() + 17), Bytes(frame.begin() + 17, frame.end()));
    }
  }
  // Twelve bytes of header and two of CRC are the least a command has, and this makes the reads
  // below valid.
  if (!plain || plain->size() < kSecDevHeader + 2) return std::nullopt;
  const size_t n = (size_t{(*plain)[10]} << 8) | (*plain)[11];
  // The length field, not the end of the data, places the CRC, because zero padding may follow.
  // With a payload of 3 bytes the CRC covers bytes 0-14 and stands at 15 and 16 of a 32-byte plain
  // text.
  if (kSecDevHeader + n + 2 > plain->size() ||
      secDevCrc16(plain->data(), kSecDevHeader + n) != ((uint16_t{(*plain)[12 + n]} << 8) | (*plain)[13 + n])) {
    return std::nullopt;
  }
  SecurityDeviceCommand command;
  command.flag = flag;
  command.sn = secDevGet32(*plain, 0);
  command.type = static_cast<uint16_t>(((*plain)[8] << 8) | (*plain)[9]);
  command.payload.assign(plain->begin() + kSecDevHeader, plain->begin() + static_cast<std::ptrdiff_t>(kSecDevHeader + n));
  if (flag != 0) command.iv.assign(frame.begin() + 1, frame.begin() + 1 + kSecDevBlock);
  return command;
}

// Writes the reply in wire order. The offsets noted below hold as long as `srand` has 6 bytes: 6
// bytes stand before it and 2 after it, so the auth key starts at 14. Called with secMutex_ held.
Bytes SecurityBleDevice::deviceInformation() const {
  const auto [major, minor] = secDevVersion(profile_.pv);
  const auto [softMajor, softMinor] = secDevVersion(profile_.firmwareVersion);
  const double pv = secDevVersionNumber(profile_.pv);
  Bytes r{static_cast<uint8_t>(softMajor), static_cast<uint8_t>(softMinor), static_cast<uint8_t>(major),
          static_cast<uint8_t>(minor)};
  uint8_t flags = 0;
  if (profile_.executedV2) flags |= 0x80;
  if (profile_.supportV2) flags |= 0x40;
  if (profile_.certCheck) flags |= 0x08;
  if (profile_.advanceEncrypt) flags |= 0x02;
  r.push_back(flags);
  r.push_back(profile_.bound ? 0x01 : 0x00);
  r.insert(r.end(), keys_.srand.begin(), keys_.srand.end());
  r.push_back(0x01);
  r.push_back(0x00);  // dv 1.0
  Bytes auth = keys_.authKey;
  // Filled to 32 bytes as in cloudEncryptedAuthKey, which hashes this same field for key 1; the
  // two must stay alike.
  auth.resize(32, 0);
  r.insert(r.end(), auth.begin(), auth.end());  // bytes 14-45
  // Below protocol 3.0 the reply ends here, with 46 bytes.
  if (pv < 3.0) return r;
  r.insert(r.end(), {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});  // sv2, dv2, ability (46-53)
  uint8_t second = 0;
  if (profile_.executedV2) second |= 0x04;
  if (profile_.supportV2) second |= 0x02;
  if (linkEncrypted_) second |= 0x01;
  r.push_back(second);  // 54
  Bytes devId = secDevText(keys_.devId);
  // Cut or filled to 22 bytes to keep the fields behind it in place.
  devId.resize(22, 0);
  r.insert(r.end(), devId.begin(), devId.end());      // 55-76
  r.insert(r.end(), {0x01, 0x00, 0x00, 0x01, 0x00, 0x00});  // mcuSv, mcuDv (77-82)
  r.insert(r.end(), {0x00, 0x00});                    // 83-84
  uint32_t capability = profile_.capability;
  // Bit 7 lands in the last of the three bytes, so forceLink alone gives 00 00 80.
  if (profile_.forceLink) capability |= 1u << 7;
  r.push_back(static_cast<uint8_t>(capability >> 16));
  r.push_back(static_cast<uint8_t>(capability >> 8));
  r.push_back(static_cast<uint8_t>(capability));  // 85-87
  r.push_back(0x00);                               // 88
  r.insert(r.end(), {0xDC, 0x23, 0x4D, 0x01, 0x02, 0x03});  // bleMac (89-94)
  // Field chain: 1 none, 2 the Zigbee MAC (or none), 3 none, 4 packet size, 5 the security level (or none),
  // 6 feature bits.
  r.push_back(0x00);
  // Fields of the chain start with their length, so an empty Zigbee MAC is a lone 00 and a reader
  // can step over it.
  r.push_back(static_cast<uint8_t>(profile_.zigbeeMac.size()));
  r.insert(r.end(), profile_.zigbeeMac.begin(), profile_.zigbeeMac.end());
  r.insert(r.end(), {0x00, 0x02});
  // At GATT version 4 with a maximum MTU of 247 this is 244, or 00 F4; below version 4 it is 20,
  // or 00 14.
  secDevPut16(r, static_cast<uint32_t>(packetSize()));
  if (profile_.securityLevel) {
    r.insert(r.end(), {0x01, *profile_.securityLevel});
  } else {
    r.push_back(0x00);
  }
  r.insert(r.end(), {0x01, profile_.featureBits});
  return r;
}

// Compares the payload with what this device expects and stores the result on every path. An early
// return leaves the remaining fields at their initial values. Called with secMutex_ held.
void SecurityBleDevice::readPairRequest(const Bytes& payload) {
  SecurityPairRequest request;
  request.payload = payload;
  const double pv = secDevVersionNumber(profile_.pv);
  // Layout 1 from 4.1 on, layout 2 from 3.0 to 4.0, layout 3 below 3.0.
  request.layout = pv >= 4.1 ? 1 : (pv >= 3.0 && pv <= 4.0 ? 2 : 3);
  const std::string prefix = keys_.localKey.size() >= 6 ? keys_.localKey.substr(0, 6) : "";
  Bytes identity = secDevPairingId(keys_.uuid);
  identity.insert(identity.end(), prefix.begin(), prefix.end());
  if (request.layout == 3) {
    // The oldest layout is the identity alone, without device id, filling or key block, so the
    // whole payload must be equal.
    request.identityMatches = payload == identity;
    request.keyBlockMatches = true;
    pairRequest_ = request;
    return;
  }
  identity.insert(identity.end(), keys_.devId.begin(), keys_.devId.end());
  // 16 + 6 + 22 = 44 for a 20-character uuid and a full device id; a shorter identity is filled
  // with zeros.
  identity.resize(kSecDevIdentity, 0);
  if (payload.size() < kSecDevIdentity) {
    pairRequest_ = request;
    return;
  }
  request.identityMatches = Bytes(payload.begin(), payload.begin() + kSecDevIdentity) == identity;
  // The key block the device expects: the cloud keys and sign of a second-version device, nothing otherwise.
  Bytes expectedKeys;
  if (profile_.supportV2) {
    expectedKeys = secDevText(keys_.localKey + keys_.secretKey);
    // Without a sign the device expects four zero bytes in its place.
    const Bytes sign = secDevFromHex(keys_.signHex.empty() ? "00000000" : keys_.signHex);
    expectedKeys.insert(expectedKeys.end(), sign.begin(), sign.end());
  }
  size_t at = kSecDevIdentity;
  if (request.layout == 1) {
    if (at >= payload.size()) {
      pairRequest_ = request;
      return;
    }
    // A length byte, the beacon key and a closing 05. With a 16-byte key `at` goes from 44 to 45
    // and then to 62. A length that runs past the payload or a missing 05 ends the reading.
    const size_t beacon = payload[at++];
    if (at + beacon + 1 > payload.size() || payload[at + beacon] != 0x05) {
      pairRequest_ = request;
      return;
    }
    request.beaconKey.assign(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(at + beacon));
    at += beacon + 1;
  }
  // A key block that is too short is taken as far as it goes and then fails the comparison.
  const size_t keyEnd = std::min(payload.size(), at + expectedKeys.size());
  request.keyBlock.assign(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(keyEnd));
  request.keyBlockMatches = request.keyBlock == expectedKeys;
  at = keyEnd;
  if (request.layout == 1 && pv >= 4.8 && at < payload.size()) {
    const size_t f = payload[at++];
    // The flags must fill the payload to its end. If they do not, `at` stays short of the end and
    // the last check fails the key block.
    if (at + f == payload.size()) {
      request.appFlags = Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.end());
      at = payload.size();
    }
  }
  // Bytes left over count as a mismatch, so a request with the right keys and extra data does not
  // bind the device.
  if (at != payload.size()) request.keyBlockMatches = false;
  pairRequest_ = request;
}

size_t SecurityBleDevice::packetSize() const {
  // Three bytes of the MTU go to the ATT header of a notification. Below GATT version 4 the size
  // is fixed, whatever MTU the link has.
  return profile_.gattVersion >= 4 ? profile_.maximumMtu - 3 : kSecDevPlainPacket;
}

void SecurityBleDevice::answer(uint8_t flag, uint16_t type, const Bytes& payload) {
  // Marked as not initiated, so an answer is not remembered for a later replay.
  sendFrame(flag, type, payload, false);
}

void SecurityBleDevice::sendReport(uint16_t type, const Bytes& payload) {
  // Reports go out under the session key, whose flag depends on whether the device supports V2.
  sendFrame(static_cast<uint8_t>(profile_.supportV2 ? 15 : 5), type, payload, true);
}

void SecurityBleDevice::sendLinkEncryption(bool encrypted) {
  uint8_t flag = 0;
  {
    std::lock_guard lock(secMutex_);
    linkEncrypted_ = encrypted;
    // Reported under the key of the exchange in progress: the session key needs the pairing to finish.
    flag = commands_.empty() ? static_cast<uint8_t>(profile_.supportV2 ? 15 : 5) : commands_.back().flag;
  }
  sendFrame(flag, 0x801D, {0x00, static_cast<uint8_t>(encrypted ? 1 : 0)}, true);
}

// Builds, encrypts, splits and notifies one frame. The numbers, the tamper switch and the replay
// memory change together under the lock; the notifications go out after it is released.
void SecurityBleDevice::sendFrame(uint8_t flag, uint16_t type, const Bytes& payload, bool initiated) {
  std::vector<Bytes> packets;
  {
    std::lock_guard lock(secMutex_);
    const Tamper tamper = std::exchange(tamper_, Tamper::none);
    // Repeats the remembered packets as they were, with their old sequence number and IV. With
    // nothing remembered a normal frame goes out and the switch is spent.
    if (tamper == Tamper::replay && !lastNotifications_.empty()) {
      packets = lastNotifications_;
    } else {
      Bytes plain;
      secDevPut32(plain, ++sn_);
      // Frames whose type has the top bit set name the last command read from the phone; others
      // carry 0.
      secDevPut32(plain, (type & 0x8000) ? lastAppSn_ : 0);
      secDevPut16(plain, type);
      secDevPut16(plain, static_cast<uint32_t>(payload.size()));
      plain.insert(plain.end(), payload.begin(), payload.end());
      uint16_t crc = secDevCrc16(plain.data(), plain.size());
      // Changed after the calculation, so header and payload stay right and the check alone fails.
      if (tamper == Tamper::wrongCrc) crc ^= 0x5A5A;
      secDevPut16(plain, crc);
      Bytes frame;
      uint8_t sendFlag = tamper == Tamper::plain ? 0 : (tamper == Tamper::flag7 ? 7 : flag);
      frame.push_back(sendFlag);
      if (sendFlag == 0) {
        frame.insert(frame.end(), plain.begin(), plain.end());
      } else {
        const auto key = sendFlag == 7 ? std::optional<Bytes>(Bytes(16, 0)) : keyOfFlag(sendFlag);
        Bytes iv(16);
        // A fresh IV for each encrypted frame, so equal payloads do not give equal cipher text. It
        // travels in plain behind the flag.
        RAND_bytes(iv.data(), static_cast<int>(iv.size()));
        // Fills with zeros to whole blocks and adds a full block when the data already fits: 17
        // bytes and 16 bytes both become 32. The reader finds the end by the length field.
        plain.resize(plain.size() + (kSecDevBlock - plain.size() % kSecDevBlock), 0);
        const auto cipher = key ? secDevCbc(true, *key, iv, plain) : std::nullopt;
        // Without a key for the flag nothing is sent, though the sequence number has already moved
        // on.
        if (!cipher) return;
        frame.insert(frame.end(), iv.begin(), iv.end());
        frame.insert(frame.end(), cipher->begin(), cipher->end());
      }
      const size_t size = tamper == Tamper::oversize ? packetSize() + 40 : packetSize();
      const uint8_t version = static_cast<uint8_t>(secDevVersion(profile_.pv).first & 0x0F);
      // The version goes in the high nibble and a running number in the low one: version 4 and
      // number 3 give 0x43. The number wraps from 15 to 0.
      packets = bleSubpackets(frame, static_cast<uint8_t>(version << 4 | (seq_ & 0x0F)), size);
      seq_ = static_cast<uint8_t>((seq_ + 1) & 0x0F);
      // Drops the second packet, so a frame that fits in one packet is not affected.
      if (tamper == Tamper::subpacketGap && packets.size() > 1) packets.erase(packets.begin() + 1);
      // A replay repeats the device's own last report, not an answer.
      if (initiated) lastNotifications_ = packets;
    }
  }
  for (const auto& packet : packets) notify(serviceUuid(profile_.gattVersion), notifyUuid(profile_.gattVersion), packet);
}

// Stays in force for later commands of this type. Types taken by an attached helper, a variant or
// a transfer are answered there before this is looked up.
void SecurityBleDevice::setCommandAnswer(uint16_t type, std::optional<Bytes> answer) {
  std::lock_guard lock(secMutex_);
  commandAnswers_[type] = std::move(answer);
}

bool SecurityBleDevice::isBound() const {
  std::lock_guard lock(secMutex_);
  return profile_.bound;
}

void SecurityBleDevice::setRefuseConnect(bool refuse) {
  std::lock_guard lock(secMutex_);
  refuseConnect_ = refuse;
}

std::string SecurityBleDevice::cloudEncryptedAuthKey(const SecurityDeviceProfile& profile,
                                                     const SecurityDeviceKeys& keys) {
  // Key 1: below 3.3 the MD5 of the whole 32-byte auth-key field the device sends in its information; the
  // registered key from 3.3 on. The cloud knows it: the device decrypts the phone's first request with it.
  if (secDevVersionNumber(profile.pv) >= 3.3) return keys.registeredKey1Hex;
  // The same 32-byte field as in deviceInformation. The function is given all it needs, so it
  // works without the lock.
  Bytes field = keys.authKey;
  field.resize(32, 0);
  return secDevHex(secDevMd5(field));
}

// Binds the device when its own answer accepts (first byte 00 or 02) and both parts of the request
// match. With an answer of 01 it stays unbound even for a right request. Called with secMutex_
// held.
void SecurityBleDevice::becomeBoundAfterPairRequest() {
  if (profile_.bound || !pairRequest_) return;
  const bool accepted = !pairAnswer_.empty() && (pairAnswer_[0] == 0x00 || pairAnswer_[0] == 0x02);
  if (accepted && pairRequest_->identityMatches && pairRequest_->keyBlockMatches) profile_.bound = true;
}

void SecurityBleDevice::setLocalMachineKeyAnswer(std::optional<Bytes> answer) {
  std::lock_guard lock(secMutex_);
  localMachineKeyAnswer_ = std::move(answer);
}

// A non-empty machine key also makes handleFrame keep transport types 7 to 9 from the transfer
// handler.
void SecurityBleDevice::setLocalActivation(std::string machineKey, std::string schemaJson) {
  std::lock_guard lock(secMutex_);
  localMachineKey_ = std::move(machineKey);
  localSchema_ = std::move(schemaJson);
}

void SecurityBleDevice::setLocalKeyFault(LocalKeyFault fault) {
  std::lock_guard lock(secMutex_);
  localKeyFault_ = fault;
}

Bytes SecurityBleDevice::localKey6() const {
  std::lock_guard lock(secMutex_);
  return key6_;
}

// Answers the phone's public key with the device's own and derives the key of flag 6. A payload
// that does not begin with 03 gets a bare 03. Called with secMutex_ held.
Bytes SecurityBleDevice::localKeyExchange(const Bytes& payload) {
  // 03, then the phone's public key; the answer is 03, then the device's.
  Bytes reply{0x03};
  if (payload.empty() || payload[0] != 0x03) return reply;
  const Bytes phoneKey(payload.begin() + 1, payload.end());
  // The faulty answers return before a secret is agreed, so key6_ keeps its earlier value.
  switch (localKeyFault_) {
    case LocalKeyFault::empty: return reply;
    case LocalKeyFault::notAPoint: {
      Bytes bogus(65, 0x11);
      // 04 and 64 more bytes have the outer form of an uncompressed curve point, so the length and
      // first byte look right.
      bogus[0] = 0x04;
      reply.insert(reply.end(), bogus.begin(), bogus.end());
      return reply;
    }
    case LocalKeyFault::phoneOwn:
      reply.insert(reply.end(), phoneKey.begin(), phoneKey.end());
      return reply;
    case LocalKeyFault::none: break;
  }
  const auto agreement = securityLocalKeyAgreement(phoneKey);
  if (!agreement) return reply;
  // From here on keyOfFlag can serve flag 6. The hash brings the shared secret to the 16 bytes
  // that AES-128 needs.
  key6_ = secDevMd5(agreement->sharedSecret);
  reply.insert(reply.end(), agreement->devicePublicKey.begin(), agreement->devicePublicKey.end());
  return reply;
}

// Answers one local activation step. The first four bytes come back unchanged, so the phone can
// match the reply to its transport type; a wrong head gets a single 01. Called with secMutex_
// held.
Bytes SecurityBleDevice::localTransport(const Bytes& payload) const {
  // Head 00 00, a 16-bit transport type, the body; answered the same way.
  if (payload.size() < 4 || payload[0] != 0x00 || payload[1] != 0x00) return {0x01};
  const uint16_t type = static_cast<uint16_t>((payload[2] << 8) | payload[3]);
  const Bytes body(payload.begin() + 4, payload.end());
  Bytes reply(payload.begin(), payload.begin() + 4);
  const Bytes schema = secDevText(localSchema_);
  Bytes schemaHash(32);
  unsigned int hashSize = 0;
  EVP_Digest(schema.data(), schema.size(), schemaHash.data(), &hashSize, EVP_sha256(), nullptr);
  switch (type) {
    case 7:
      // A set answer replaces the comparison, so it can accept a wrong machine key or refuse the
      // right one.
      if (localMachineKeyAnswer_) {
        reply.insert(reply.end(), localMachineKeyAnswer_->begin(), localMachineKeyAnswer_->end());
      } else {
        reply.push_back(body == secDevText(localMachineKey_) ? 0x00 : 0x01);
      }
      break;
    // Compares the body with the raw 32-byte SHA-256 of the schema text; type 9 hands out that
    // text itself.
    case 8: reply.push_back(body == schemaHash ? 0x00 : 0x01); break;
    case 9: reply.insert(reply.end(), schema.begin(), schema.end()); break;
    default: reply.push_back(0x01); break;
  }
  return reply;
}

}  // namespace vanyx::testbed
