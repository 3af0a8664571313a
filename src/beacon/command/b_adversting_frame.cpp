#include "beacon/command/b_adversting_frame.h"

#include <openssl/crypto.h>

#include "beacon/command/b_adversting_frame_hooks.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_model_beacon_query.h"
#include "device_model/records/device_model.h"
#include "foundation/byte_reader.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

VanyxError vanyxbFrameDecryptError(int64_t code, std::string_view message) {
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorDescriptionKey)] = std::string(message);
  return VanyxError(std::string(VanyxBAdvFrameDecryptDomain), code, std::string(message), std::move(userInfo));
}

std::shared_ptr<VanyxBAdverstingFrame> VanyxBAdverstingFrame::frameWithAdverstingData(const std::optional<Bytes>& data) {
  if (!data || data->size() < kVanyxCompanyAdvertisementLength) return nullptr;
  return std::make_shared<VanyxBAdverstingFrame>(*data);
}

bool VanyxBAdverstingFrame::isVanyxCompanyAdvertisementData(const BleAdvertisementData& advertisement) {
  return vanyx::isVanyxCompanyAdvertisementData(advertisement.manufacturerData);
}

std::optional<std::string> VanyxBAdverstingFrame::formattedMacIdFromMacData(const std::optional<Bytes>& data) {
  if (!data || data->size() != 6) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < data->size(); ++i) {
    if (i > 0) out.push_back(':');
    out += hexStringFromData(std::span<const uint8_t>(data->data() + i, 1));
  }
  return out;
}

VanyxBAdverstingFrame::VanyxBAdverstingFrame(const Bytes& data) : frameData(data) {
  ByteReader reader(frameData);
  auto company = reader.span(2);
  auto headByte = reader.u8();
  auto macBytes = reader.span(6);
  auto serial = reader.u32be();
  auto block = reader.bytes(16);
  if (!reader.ok()) return;  // shorter than a frame: nothing is filled
  companyId = hexStringFromData(*company);
  head = *headByte;
  ver = head & 0xC0;
  cmd = head & 0x3F;
  mac = hexStringFromData(*macBytes);
  sn = *serial;
  encryptData = std::move(*block);
}

bool VanyxBAdverstingFrame::decryptDataWithKey(std::string_view key, VanyxError* error) {
  auto fail = [error](int64_t code, std::string_view message) {
    if (error) *error = vanyxbFrameDecryptError(code, message);
    return false;
  };
  auto keyBytes = vanyxbKeyBytes(key);
  if (!keyBytes) return fail(VanyxBAdvFrameDecryptErrorInvalidKey, kVanyxBMsgInvalidSessionKey);
  Bytes block = encryptData;
  if (block.empty()) {
    OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
    return fail(VanyxBAdvFrameDecryptErrorInvalidData, kVanyxBMsgInvalidEncryptData);
  }
  const uint32_t done =
      block.size() == 16 ? vanyx_xxtea_u8(block.data(), -static_cast<int32_t>(block.size()), keyBytes->data()) : 0;
  OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
  decryptedData = block;
  if (done != 16) return fail(VanyxBAdvFrameDecryptErrorInvalidLength, kVanyxBMsgInvalidEncryptDataLength);
  ByteReader reader(decryptedData);
  decryptedSN = *reader.u32be();
  params = *reader.bytes(10);
  crc8 = *reader.u8();
  if (VanyxBCRC8(decryptedData.data(), 14) != crc8) return fail(VanyxBAdvFrameDecryptErrorCrc, kVanyxBMsgFrameCrc);
  tp = *reader.u8();
  subp = tp & 0x80;
  hop = tp & 0x28;
  rev = tp & 0x1F;
  if (decryptedSN != sn) return fail(VanyxBAdvFrameDecryptErrorSerial, kVanyxBMsgFrameSerial);
  return true;
}

bool VanyxBAdverstingFrame::isValidActivationData() const {
  return cmd == VanyxBAdvFrameCommandActivation && sn <= 2;
}

std::string VanyxBAdverstingFrame::description() const {
  Value json = {
      {"frameData", hexStringFromData(frameData)},
      {"companyId", companyId},
      {"head", head},
      {"ver", ver},
      {"cmd", cmd},
      {"mac", mac},
      {"sn", sn},
      {"encryptData", hexStringFromData(encryptData)},
      {"decryptedData", hexStringFromData(decryptedData)},
      {"decryptedSN", decryptedSN},
      {"params", hexStringFromData(params)},
      {"crc8", crc8},
      {"tp", tp},
      {"subp", subp},
      {"hop", hop},
      {"rev", rev},
  };
  return vanyxsdk_JSONString(json).value_or("{}");
}

std::optional<std::string> VanyxBAdverstingFrame::queryDevIdFromCache() const {
  auto device = queryDeviceFromCacheWithMac(mac);
  if (!device) return std::nullopt;
  return device->devId();
}

bool VanyxBAdverstingFrame::isDeviceCached() const { return queryDeviceFromCacheWithMac(mac) != nullptr; }

void VanyxBAdverstingFrame::asyncQueryDeviceToActivateIfNeeded(std::function<void(bool)> completion) {
  asyncQueryBindingAnswer([completion = std::move(completion)](bool activate, bool) {
    if (completion) completion(activate);
  });
}

void VanyxBAdverstingFrame::asyncQueryBindingAnswer(std::function<void(bool, bool)> completion) {
  isQuerying_->store(true);
  if (isDeviceCached()) {
    VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] device cached. mac:{}", mac);
    isQuerying_->store(false);
    if (completion) completion(false, true);
    return;
  }
  // The flag is shared with the request, so the answer clears it even when the frame went first.
  // The encrypted value is the 29-byte advert; bytes past it are not part of the frame.
  const auto advert = std::span<const uint8_t>(frameData).first(kVanyxCompanyAdvertisementLength);
  vanyxBAdverstingFrameHooks().queryDeviceBindingStatus(
      mac, mac, hexStringFromData(advert),
      [querying = isQuerying_, completion = std::move(completion)](bool success, bool isBound,
                                                                 const std::optional<VanyxError>&) {
        querying->store(false);
        if (completion) completion(success && isBound, success);
      });
}

}  // namespace vanyx
