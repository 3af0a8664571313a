#include "beacon/command/b_adv_quick_command.h"

#include <openssl/crypto.h>

#include "beacon/command/beacon_frame_utils.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/hex.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

VanyxBAdvQuickCommand::VanyxBAdvQuickCommand(bool activation, std::string headerCommand, uint8_t subCmd,
                                             std::string src, std::string dst)
    : isActivation(activation),
      headerCmd(std::move(headerCommand)),
      src_addr(std::move(src)),
      dst_addr(std::move(dst)),
      sub_cmd(subCmd) {}

void VanyxBAdvQuickCommand::fillWithEncryptPlainPayload(Bytes plainPayload, std::string encryptKey) {
  encryptPlainPayload = std::move(plainPayload);
  encrptyKey = std::move(encryptKey);
}

void VanyxBAdvQuickCommand::fillWithPayload(const Bytes& body) {
  const uint8_t header = buildHeader();
  Bytes frame;
  frame.reserve(body.size() + 2);
  frame.push_back(header);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(buildCrcWithHeader(header, body));
  advData = std::move(frame);
  built_ = true;
  raw_ = true;
}

void VanyxBAdvQuickCommand::invalidateFrame() {
  if (raw_) return;
  built_ = false;
  advData.reset();
}

uint8_t VanyxBAdvQuickCommand::buildHeader() const {
  std::string bits = isActivation ? "1" : "";
  bits += headerCmd;
  bits += "0";
  bits += ttl.empty() ? "11" : ttl;
  // Read as a base-2 number up to the first other character; the low 8 bits are the header.
  uint8_t value = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') break;
    value = static_cast<uint8_t>((value << 1) | (c == '1' ? 1 : 0));
  }
  return value;
}

uint8_t VanyxBAdvQuickCommand::buildCrcWithHeader(uint8_t header, const Bytes& payload) {
  Bytes covered;
  covered.reserve(payload.size() + 1);
  covered.push_back(header & 0xFC);
  covered.insert(covered.end(), payload.begin(), payload.end());
  return crc8(covered);
}

const std::optional<Bytes>& VanyxBAdvQuickCommand::quickBeaconAdvData() {
  if (built_) return advData;
  built_ = true;
  advData.reset();
  // A plaintext over 16 bytes would not fit the one cipher block; keys must be 16 bytes for the cipher and
  // the XOR alike.
  if (encryptPlainPayload.size() > 16) return advData;
  auto key = vanyxbKeyBytes(encrptyKey);
  auto xorKey = vanyxbKeyBytes(beaconKey);
  if (!key || !xorKey) return advData;
  Bytes plain = encryptPlainPayload;
  plain.resize(16, 0);
  const uint8_t check = crc8(plain);
  Bytes cipher = plain;
  const uint32_t done = vanyx_xxtea_u8(cipher.data(), 16, key->data());
  OPENSSL_cleanse(key->data(), key->size());
  OPENSSL_cleanse(plain.data(), plain.size());
  if (done != 16) return advData;

  const uint8_t header = buildHeader();
  Bytes body = vanyxsdk_dataFromHexString(src_addr);
  const Bytes dst = vanyxsdk_dataFromHexString(dst_addr);
  body.insert(body.end(), dst.begin(), dst.end());
  body.push_back(static_cast<uint8_t>(sn >> 8));
  body.push_back(static_cast<uint8_t>(sn));
  body.push_back(sub_cmd);
  body.push_back(check);
  body.insert(body.end(), cipher.begin(), cipher.end());
  const uint8_t crc = buildCrcWithHeader(header, body);
  for (size_t i = 0; i < 16; ++i) body[body.size() - 16 + i] ^= (*xorKey)[i];
  OPENSSL_cleanse(xorKey->data(), xorKey->size());

  Bytes frame;
  frame.reserve(body.size() + 2);
  frame.push_back(header);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(crc);
  advData = std::move(frame);
  return advData;
}

std::optional<BleAdvertisementData> VanyxBAdvQuickCommand::assembledAdverstingDict() {
  const auto& frame = quickBeaconAdvData();
  if (!frame || frame->size() != kVanyxBeaconFrameLength) return std::nullopt;
  auto uuids = vanyxFrameServiceUuids(*frame);
  if (!uuids) return std::nullopt;
  BleAdvertisementData advert;
  advert.serviceUuids = std::move(*uuids);
  return advert;
}

bool VanyxBAdvQuickCommand::equalWithActivation(bool activation, std::string_view headerCommand, uint8_t subCommand,
                                                uint8_t subCommandManage, std::string_view dstAddr) const {
  if (isActivation != activation) return false;
  if (headerCmd != headerCommand) return false;
  if (activation) {
    if (!dstAddr.empty() && !dst_addr.empty()) return dst_addr == dstAddr;
    return true;
  }
  if (sub_cmd != subCommand) return false;
  if (subCommand == 1) return sub_cmd_manage == subCommandManage;
  return true;
}

Bytes VanyxBAdvQuickCommand::xor_EncodeData(const Bytes& data, const Bytes& key) {
  Bytes out = data;
  for (size_t i = 0; i < out.size() && i < key.size(); ++i) out[i] ^= key[i];
  return out;
}

}  // namespace vanyx
