/*
 * Turns one command into a BLE advertisement in three steps: lay out 16 plaintext bytes, encrypt
 * them in place with XXTEA, and carry the ciphertext as a service UUID beside the local name. The
 * instance method only forwards its fields to the static builder, so both routes give the same
 * bytes. Failures surface as an empty optional, and the decoded key is wiped on each path that
 * follows its creation.
 */
#include "beacon/command/b_command.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "beacon/command/beacon_frame_utils.h"
#include "foundation/base64.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/hex.h"

namespace vanyx {

std::optional<Bytes> VanyxBCommand::plaintext(uint8_t commandType, std::string_view macId, uint32_t sn,
                                              const Bytes& params, uint8_t tp) {
  if (params.size() != kVanyxBeaconV1ParamsLength) return std::nullopt;
  const Bytes mac = vanyxsdk_dataFromHexString(macId);
  Bytes middle;
  middle.reserve(13);
  middle.push_back(VanyxBCRC8(mac.data(), static_cast<uint16_t>(std::min<size_t>(mac.size(), 0xFFFF))));
  // Big-endian serial: sn 0x01020304 is sent as 02 03 04, the top byte being dropped.
  middle.push_back(static_cast<uint8_t>(sn >> 16));
  middle.push_back(static_cast<uint8_t>(sn >> 8));
  middle.push_back(static_cast<uint8_t>(sn));
  middle.insert(middle.end(), params.begin(), params.end());
  Bytes plain;
  plain.reserve(16);
  plain.push_back(commandType & 0x3F);
  plain.insert(plain.end(), middle.begin(), middle.end());
  // This CRC covers the 13 middle bytes but neither the command byte before them nor tp after
  // them; 1 + 13 + 1 + 1 gives the 16 bytes a 128-bit UUID needs.
  plain.push_back(VanyxBCRC8(middle.data(), static_cast<uint16_t>(middle.size())));
  plain.push_back(tp);
  return plain;
}

std::optional<BleAdvertisementData> VanyxBCommand::assembleAdvertisingDict(uint8_t commandType, std::string_view macId,
                                                                           uint32_t sn,
                                                                           const std::optional<Bytes>& params,
                                                                           std::string_view localKey, uint8_t tp) {
  if (macId.empty() || !params || localKey.empty()) return std::nullopt;
  auto key = vanyxbKeyBytes(localKey);
  if (!key) return std::nullopt;
  auto plain = plaintext(commandType, macId, sn, *params, tp);
  if (!plain) {
    OPENSSL_cleanse(key->data(), key->size());
    return std::nullopt;
  }
  const uint32_t done = vanyx_xxtea_u8(plain->data(), static_cast<int32_t>(plain->size()), key->data());
  OPENSSL_cleanse(key->data(), key->size());
  if (done != plain->size()) return std::nullopt;
  // The UUID's bytes (most significant first) are the ciphertext reversed: an advert carries a 128-bit
  // UUID least significant byte first, so the ciphertext goes on air in order.
  std::array<uint8_t, 16> uuidBytes{};
  std::reverse_copy(plain->begin(), plain->end(), uuidBytes.begin());
  BleAdvertisementData advert;
  advert.localName = vanyxsdk_base64Encode(vanyxsdk_dataFromHexString(macId));
  advert.serviceUuids.push_back(BleUuid::from128(uuidBytes));
  return advert;
}

std::optional<BleAdvertisementData> VanyxBCommand::assembledAdverstingDict() {
  return assembleAdvertisingDict(commandType, macId, sn, params, localKey, tp);
}

// True does not promise an advertisement: the key's form is tested only while building, by
// vanyxbKeyBytes.
bool VanyxBCommand::isValidCommand() const {
  return !macId.empty() && params.size() == kVanyxBeaconV1ParamsLength && !localKey.empty();
}

}  // namespace vanyx
