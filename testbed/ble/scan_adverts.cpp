/*
 * Builds advertisements byte by byte and, for beacon Wi-Fi, also reads them back. A builder fills
 * a byte vector in wire order, encrypts the uuid where its layout asks for that, and passes the
 * vector to a helper that adds one 16-bit service. The beacon functions form a round trip: one
 * makes the encrypted frame with its checksum, one spreads it over service UUIDs, and one
 * collects, checks and decrypts it, so a change to the byte order or offsets in one must be made
 * in the others. The functions keep no state between calls.
 */
#include "testbed/ble/scan_adverts.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vanyx::testbed {

namespace {

// The digest vector has its 16 bytes before the call because EVP_Digest writes into it and does
// not grow it.
Bytes scanAdvertMd5(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

// AES-128 over whole blocks (CBC) or any length (CFB-128), no padding.
Bytes scanAdvertCipher(const EVP_CIPHER* cipher, const Bytes& plain, const Bytes& key, const Bytes& iv, bool encrypt) {
  // With padding off, a 16-byte uuid gives 16 bytes of cipher text; the default padding would add
  // a second block and lengthen the advertisement.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // One spare block is the room EVP_CipherUpdate may need beyond the input length; the vector is
  // cut to the bytes really written at the end.
  Bytes out(plain.size() + 16);
  int length = 0;
  int tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
  EVP_CipherFinal_ex(ctx, out.data() + length, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(length + tail));
  return out;
}

// The uuid as the device sends it: its 16 characters, key and IV the MD5 of the key material.
Bytes scanAdvertEncryptedUuid(const std::string& uuid, const Bytes& keyMaterial) {
  // The same digest serves as key and IV. A uuid of 16 characters fills one block, so the result
  // is 16 bytes; CBC without padding needs whole blocks.
  const Bytes key = scanAdvertMd5(keyMaterial);
  return scanAdvertCipher(EVP_aes_128_cbc(), Bytes(uuid.begin(), uuid.end()), key, key, true);
}

Bytes scanAdvertText(const std::string& text) { return Bytes(text.begin(), text.end()); }

void scanAdvertAppend(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

// Takes the manufacturer bytes by value so that they can be moved in, and lists a single 16-bit
// service.
BleAdvertisementData scanAdvertWith(Bytes manufacturer, uint16_t service) {
  BleAdvertisementData advertisement;
  advertisement.manufacturerData = std::move(manufacturer);
  advertisement.serviceUuids = {BleUuid::from16(service)};
  return advertisement;
}

// Shared by Plus and Classic, which differ in `mark`. The bound flag is the top bit of the first
// byte (02 becomes 82), and the uuid goes out as plain text: 2 + 8 + 16 = 26 bytes.
BleAdvertisementData scanAdvertClassicLayout(const AdvertIdentity& id, uint8_t mark) {
  Bytes manufacturer{static_cast<uint8_t>(id.bound ? 0x82 : 0x02), mark};
  scanAdvertAppend(manufacturer, scanAdvertText(id.productId));
  scanAdvertAppend(manufacturer, scanAdvertText(id.uuid));
  return scanAdvertWith(manufacturer, 0xA201);
}

}  // namespace

// The mask keeps `typeBits` out of the bound bit: a bound device with typeBits 1 gets 0x80 | 0x10
// = 0x90. The uuid key comes from the product id, which stands in plain just before the encrypted
// uuid.
BleAdvertisementData securityV2Advert(const AdvertIdentity& id, uint8_t typeBits) {
  const Bytes pid = scanAdvertText(id.productId);
  Bytes manufacturer{0x59, 0x02, static_cast<uint8_t>((id.bound ? 0x80 : 0x00) | ((typeBits & 0x07) << 4)), 0x02};
  scanAdvertAppend(manufacturer, pid);
  scanAdvertAppend(manufacturer, scanAdvertEncryptedUuid(id.uuid, pid));
  return scanAdvertWith(manufacturer, 0xA201);
}

// Bit 7 of `flags` is masked away, so the bound state comes from `id` alone. The capability goes
// high byte first, 0x0001 as 00 01.
BleAdvertisementData securityV3Advert(const AdvertIdentity& id, uint16_t capability, uint8_t flags) {
  const Bytes pid = scanAdvertText(id.productId);
  Bytes manufacturer{0xD0,
                     0x07,
                     static_cast<uint8_t>((id.bound ? 0x80 : 0x00) | (flags & 0x7F)),
                     0x03,
                     0x00,
                     static_cast<uint8_t>(capability >> 8),
                     static_cast<uint8_t>(capability),
                     0x00};
  scanAdvertAppend(manufacturer, scanAdvertEncryptedUuid(id.uuid, pid));
  BleAdvertisementData advertisement = scanAdvertWith(manufacturer, 0xA201);
  // The product id is not in the manufacturer data of this version. A reader takes it from here to
  // derive the key of the uuid.
  Bytes a201{0x00};
  scanAdvertAppend(a201, pid);
  advertisement.setServiceData(BleUuid::from16(0xA201), a201);
  return advertisement;
}

BleAdvertisementData securityV4Advert(const AdvertIdentity& id, uint16_t capability, uint8_t flags, bool macId,
                                      const Bytes& extraFd50) {
  // Frame control: version 4, bound flag (bit 11), id included (bit 8).
  const uint16_t frameControl = static_cast<uint16_t>(0x4000 | (id.bound ? 0x0800 : 0) | 0x0100);
  // High byte first: 41 00 for an unbound device and 49 00 for a bound one, then a zero byte and
  // the length of the product id.
  Bytes fd50{static_cast<uint8_t>(frameControl >> 8), static_cast<uint8_t>(frameControl), 0x00,
             static_cast<uint8_t>(id.productId.size())};
  scanAdvertAppend(fd50, scanAdvertText(id.productId));
  // Appended before the uuid is encrypted, because the key below comes from the whole FD50 data.
  // Extra bytes therefore change the encrypted uuid too, and a reader needs exactly the data that
  // is sent.
  scanAdvertAppend(fd50, extraFd50);
  Bytes manufacturer{0x59, 0x02, static_cast<uint8_t>(macId ? 6 : 0), static_cast<uint8_t>(capability >> 8),
                     static_cast<uint8_t>(capability), flags};
  // In MAC mode a zero byte and the plain MAC take the place of the encrypted uuid.
  if (macId) {
    manufacturer.push_back(0x00);
    scanAdvertAppend(manufacturer, id.mac);
  } else {
    scanAdvertAppend(manufacturer, scanAdvertEncryptedUuid(id.uuid, fd50));
  }
  BleAdvertisementData advertisement = scanAdvertWith(manufacturer, 0xFD50);
  advertisement.setServiceData(BleUuid::from16(0xFD50), fd50);
  return advertisement;
}

BleAdvertisementData plusAdvert(const AdvertIdentity& id) { return scanAdvertClassicLayout(id, 0x69); }

BleAdvertisementData classicAdvert(const AdvertIdentity& id) { return scanAdvertClassicLayout(id, 0x59); }

BleAdvertisementData classicDualModeAdvert(const AdvertIdentity& id) {
  Bytes manufacturer{static_cast<uint8_t>(id.bound ? 0x84 : 0x04), 0x59};
  // Reversed in a copy, since `id` belongs to the caller: DC 23 4D 10 20 30 goes out as 30 20 10
  // 4D 23 DC.
  Bytes mac = id.mac;
  std::reverse(mac.begin(), mac.end());
  scanAdvertAppend(manufacturer, mac);
  manufacturer.push_back(0x00);
  scanAdvertAppend(manufacturer, scanAdvertText(id.productId));
  return scanAdvertWith(manufacturer, 0xA201);
}

BleAdvertisementData foreignAdvert() {
  return scanAdvertWith(Bytes{0x4C, 0x00, 0x10, 0x05, 0x01, 0x18, 0x44, 0x2A, 0x01}, 0x180A);
}

Bytes rawAdvertisingBytes(const BleAdvertisementData& advertisement) {
  Bytes structures;
  auto add = [&structures](uint8_t type, const Bytes& value) {
    // The length counts the type byte as well as the value, so a 2-byte service UUID gives 03 02
    // and then the UUID.
    structures.push_back(static_cast<uint8_t>(value.size() + 1));
    structures.push_back(type);
    scanAdvertAppend(structures, value);
  };
  // UUIDs travel least significant byte first, so A201 is written 01 A2.
  auto littleEndian = [](const BleUuid& uuid) {
    Bytes bytes = uuid.data();
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
  };
  if (!advertisement.serviceUuids.empty()) add(0x02, littleEndian(advertisement.serviceUuids.front()));
  for (const auto& [uuid, data] : advertisement.serviceData) {
    Bytes value = littleEndian(uuid);
    scanAdvertAppend(value, data);
    add(0x16, value);
  }
  if (advertisement.manufacturerData) add(0xFF, *advertisement.manufacturerData);
  Bytes raw{0x00, static_cast<uint8_t>(structures.size())};
  scanAdvertAppend(raw, structures);
  return raw;
}

// With a 6-byte MAC the frame is 6 + 2 + 1 + 14 + 1 = 24 bytes, the size that the six UUIDs carry.
Bytes beaconWiFiFrame(const Bytes& mac, uint16_t sn, uint8_t cmd, const Bytes& plainParams, const std::string& key) {
  Bytes params = plainParams;
  // Shorter parameters are filled with zeros and longer ones cut, so the encrypted part keeps its
  // 14 bytes.
  params.resize(14, 0x00);
  // CFB works on any length, so 14 bytes stay 14. The key text must have 16 characters, because
  // AES-128 reads 16 bytes from it.
  const Bytes encrypted = scanAdvertCipher(EVP_aes_128_cfb128(), params, scanAdvertText(key), Bytes(16, 0x00), true);
  Bytes frame = mac;
  frame.push_back(static_cast<uint8_t>(sn >> 8));
  frame.push_back(static_cast<uint8_t>(sn));
  frame.push_back(cmd);
  scanAdvertAppend(frame, encrypted);
  uint32_t sum = 0;
  for (uint8_t byte : frame) sum += byte;
  // The checksum is the low byte of the sum: 0x0523 is sent as 23.
  frame.push_back(static_cast<uint8_t>(sum));
  return frame;
}

BleAdvertisementData beaconWiFiAdvert(const Bytes& frame) {
  BleAdvertisementData advertisement;
  // The vendor's company identifier and the frame's length; the frame itself rides in the service UUIDs.
  advertisement.manufacturerData = Bytes{0xD0, 0x07, static_cast<uint8_t>(frame.size())};
  // Takes whole groups of four; one to three bytes left at the end are not carried. Bytes 01 02 03
  // 04 become the UUID 04030201.
  for (size_t at = 0; at + 4 <= frame.size(); at += 4) {
    Bytes group(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + 4));
    std::reverse(group.begin(), group.end());
    advertisement.serviceUuids.push_back(*BleUuid::fromBytes(group));
  }
  return advertisement;
}

// Gives nothing unless there are six UUIDs of four bytes. A wrong checksum still gives a reading,
// with the frame but without parameters.
std::optional<BeaconWiFiReading> readBeaconWiFiAdvert(const BleAdvertisementData& advertisement,
                                                      const std::string& key) {
  if (advertisement.serviceUuids.size() != 6) return std::nullopt;
  BeaconWiFiReading reading;
  for (const BleUuid& uuid : advertisement.serviceUuids) {
    Bytes bytes = uuid.data();
    if (bytes.size() != 4) return std::nullopt;
    std::reverse(bytes.begin(), bytes.end());
    scanAdvertAppend(reading.frame, bytes);
  }
  uint32_t sum = 0;
  // Six groups of four were collected above, so indexes 0 to 23 exist. The last byte is the
  // checksum and stays out of the sum.
  for (size_t i = 0; i < 23; ++i) sum += reading.frame[i];
  if (static_cast<uint8_t>(sum) == reading.frame[23]) {
    // Bytes 9 to 22 are the 14 encrypted parameters, behind 6 bytes of MAC, 2 of serial and 1 of
    // command.
    const Bytes encrypted(reading.frame.begin() + 9, reading.frame.begin() + 23);
    reading.plainParams =
        scanAdvertCipher(EVP_aes_128_cfb128(), encrypted, scanAdvertText(key), Bytes(16, 0x00), false);
  }
  return reading;
}

std::shared_ptr<AdvertisingDevice> AdvertisingDevice::create(VirtualAir& air, const BleAdvertisementData& advertisement,
                                                             const std::string& identifier) {
  VirtualPeripheralConfig config;
  config.identifier = identifier;
  auto device = createAs<AdvertisingDevice>(air, std::move(config));
  device->advertise(advertisement);
  return device;
}

}  // namespace vanyx::testbed
