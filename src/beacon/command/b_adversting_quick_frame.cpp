#include "beacon/command/b_adversting_quick_frame.h"

#include <openssl/crypto.h>

#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "foundation/byte_reader.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/hex.h"
#include "foundation/text_util.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

namespace {

constexpr size_t kQuickPairingFlagOffset = 20;

}  // namespace

bool VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(const BleAdvertisementData& advertisement) {
  return advertisement.serviceUuids.size() == kVanyxBeaconFrameUuidCount;
}

std::string VanyxBAdverstingQuickFrame::advStrWithServices(const std::vector<BleUuid>& uuids) {
  return vanyx::advStrWithServices(uuids);
}

std::shared_ptr<VanyxBAdverstingQuickFrame> VanyxBAdverstingQuickFrame::frameWithAdverstingData(
    const std::vector<BleUuid>& uuids) {
  if (uuids.size() != kVanyxBeaconFrameUuidCount) return nullptr;
  auto frame = vanyxFrameFromServiceUuids(uuids);
  if (!frame) return nullptr;
  return frameWithData(*frame);
}

std::shared_ptr<VanyxBAdverstingQuickFrame> VanyxBAdverstingQuickFrame::initWithServices(std::string_view hex) {
  if (hex.size() != 2 * kVanyxBeaconFrameLength) return nullptr;
  for (char c : hex) {
    if (vanyxsdk_hexDigitValue(c) < 0) return nullptr;
  }
  return frameWithData(vanyxsdk_dataFromHexString(hex));
}

std::shared_ptr<VanyxBAdverstingQuickFrame> VanyxBAdverstingQuickFrame::frameWithData(const Bytes& frame) {
  if (frame.size() != kVanyxBeaconFrameLength) return nullptr;
  const VanyxBAdvBaseFrame header(frame[0]);
  if (header.bSetNetwork == 1 && header.command == 1 && frame[kQuickPairingFlagOffset] != 0) return nullptr;
  return std::shared_ptr<VanyxBAdverstingQuickFrame>(new VanyxBAdverstingQuickFrame(frame));
}

VanyxBAdverstingQuickFrame::VanyxBAdverstingQuickFrame(const Bytes& frame) : baseFrame(frame[0]), frameData(frame) {
  ByteReader reader(frameData);
  reader.skip(1);
  if (isPairingAdvert()) {
    auto random = reader.span(4);
    auto macBytes = reader.span(6);
    auto product = reader.string(8);
    auto version = reader.u8();
    auto flagByte = reader.u8();
    auto encrypted = reader.span(4);
    if (!reader.ok()) return;
    srand = hexStringFromData(*random);
    mac = hexStringFromData(*macBytes);
    if (vanyxsdk_isUtf8Text(*product)) pid = *product;
    sVersion = std::to_string(*version >> 4) + "." + std::to_string(*version & 0x0F);
    flag = hexStringFromData(std::span<const uint8_t>(&*flagByte, 1));
    encryptSrand = hexStringFromData(*encrypted);
    return;
  }
  auto source = reader.span(2);
  auto destination = reader.span(2);
  auto serial = reader.u16be();
  auto subCommand = reader.u8();
  auto checkByte = reader.u8();
  auto payload = reader.bytes(16);
  if (!reader.ok()) return;
  src_addr = hexStringFromData(*source);
  dst_addr = hexStringFromData(*destination);
  sn = *serial;
  sub_cmd = *subCommand;
  check = hexStringFromData(std::span<const uint8_t>(&*checkByte, 1));
  encryptionPayload = std::move(*payload);
}

bool VanyxBAdverstingQuickFrame::isQuickBeacon() const {
  if (frameData.size() != kVanyxBeaconFrameLength) return false;
  // Every frame leaves the ttl bits out. A pairing advert has no XOR: its CRC covers the 24 bytes after
  // the header as they are; an addressed frame's covers the ciphertext before the XOR.
  const size_t clearEnd = isPairingAdvert() ? kVanyxBeaconFrameLength - 1 : 9;
  Bytes covered(frameData.begin(), frameData.begin() + static_cast<std::ptrdiff_t>(clearEnd));
  covered[0] &= 0xFC;
  if (!isPairingAdvert()) {
    const Bytes& cipher = deXoredPayload.empty() ? encryptionPayload : deXoredPayload;
    covered.insert(covered.end(), cipher.begin(), cipher.end());
  }
  return crc8(covered) == frameData[kVanyxBeaconFrameLength - 1];
}

bool VanyxBAdverstingQuickFrame::decryptDataWithKey(std::string_view key, std::string_view beaconKey,
                                                    VanyxError* error, std::string_view expectedCheck) {
  auto fail = [error](std::string_view message) {
    if (error) *error = vanyxbFrameDecryptError(VanyxBAdvFrameDecryptErrorInvalidKey, message);
    return false;
  };
  decryptedPayload.reset();
  auto keyBytes = vanyxbKeyBytes(key);
  auto xorKey = vanyxbKeyBytes(beaconKey);
  if (!keyBytes || !xorKey) return fail(kVanyxBMsgInvalidSessionKey);
  // The XOR is taken from the received payload every time, so a second call gives the same answer.
  deXoredPayload = encryptionPayload;
  for (size_t i = 0; i < deXoredPayload.size() && i < xorKey->size(); ++i) deXoredPayload[i] ^= (*xorKey)[i];
  OPENSSL_cleanse(xorKey->data(), xorKey->size());
  if (!isQuickBeacon()) {
    OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
    return false;
  }
  if (deXoredPayload.size() != 16) {
    OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
    return fail(kVanyxBMsgInvalidEncryptData);
  }
  Bytes plain = deXoredPayload;
  const uint32_t done = vanyx_xxtea_u8(plain.data(), -16, keyBytes->data());
  OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
  if (done != 16) return false;
  if (hexStringFromData(vanyxbCRC8(plain)) != expectedCheck) return false;
  decryptedPayload = std::move(plain);
  return true;
}

std::optional<Bytes> VanyxBAdverstingQuickFrame::decryptDataWithKey(std::string_view key, const Bytes& encryptData) {
  auto keyBytes = vanyxbKeyBytes(key);
  if (!keyBytes || encryptData.size() != 16) return std::nullopt;
  Bytes data = encryptData;
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= (*keyBytes)[i];
  const uint32_t done = vanyx_xxtea_u8(data.data(), -16, keyBytes->data());
  OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
  if (done != 16) return std::nullopt;
  return data;
}

Bytes VanyxBAdverstingQuickFrame::xor_EncodeData(const Bytes& data, const Bytes& key) {
  Bytes out = data;
  for (size_t i = 0; i < out.size() && i < key.size(); ++i) out[i] ^= key[i];
  return out;
}

}  // namespace vanyx
