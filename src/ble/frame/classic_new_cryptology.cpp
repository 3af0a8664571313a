#include "ble/frame/classic_new_cryptology.h"

#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/char_frame_types.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr size_t kClassicCodecLocalKeyPrefix = 6;
constexpr uint8_t kClassicCodecExpandMark = 0x85;
constexpr uint32_t kClassicCodecExpandFrame = 10;
constexpr uint32_t kClassicCodecPairFrame = 1;
constexpr uint32_t kClassicCodecInfoFrame = 0;
constexpr size_t kPlusCodecShortestFrame = 6;
constexpr size_t kPlusCodecShortestRandomFrame = 22;
constexpr uint32_t kPlusCodecRandomBit = 0x08;

VanyxError classicCodecMissingKey() { return BLEError::vanyxsdk_BLEErrorWithErrorCode(115, "THE_BLE_SECRET_ERROR"); }

bool classicCodecEncrypts(uint32_t f) { return f == 1 || f == 2 || f == 3 || f == 209; }

}  // namespace

// ---- Classic ----

uint32_t VanyxBLEClassicNewCryptology::configCharType2ProtocolType(uint32_t t) const {
  return vanyxBLECharFrameTypeOfConfigType(t);
}
uint32_t VanyxBLEClassicNewCryptology::protocolType2ConfigCharType(uint32_t t) const {
  return vanyxBLECharConfigTypeOfFrameType(t);
}

std::optional<Bytes> VanyxBLEClassicNewCryptology::encodeWithDeviceInfo(const VanyxBLEDevicePtr&,
                                                                        uint32_t configType, const Bytes& data,
                                                                        VanyxError* refusal) {
  const uint32_t f = configCharType2ProtocolType(configType);
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLEClassicCryptology ==> encode frame {} length {}", f,
             data.size());
  if (!classicCodecEncrypts(f)) return data;
  const std::string key = sessionKeyHex();
  if (key.empty()) {
    if (refusal) *refusal = classicCodecMissingKey();
    return std::nullopt;
  }
  const std::string text = vanyxsdk_hexString(data);
  Bytes plain(text.begin(), text.end());
  plain.push_back(0x00);
  auto cipher = vanyxsdk_aes128EncryptWithKeyData(plain, vanyxsdk_dataFromHexString(key));
  if (!cipher && refusal) *refusal = BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorCommandFailed);
  return cipher;
}

std::optional<Bytes> VanyxBLEClassicNewCryptology::decodeWithConfigType(uint32_t configCharType, const Bytes& data) {
  if (data.empty()) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLEClassicCryptology ==> decodeData is null");
    return std::nullopt;
  }
  const uint32_t f = configCharType2ProtocolType(configCharType);
  const std::string key = sessionKeyHex();
  const Bytes keyBytes = vanyxsdk_dataFromHexString(key);
  if (f >= 1 && f <= 4) {
    if (key.empty()) return std::nullopt;
    return vanyxsdk_aes128DecryptWithKeyData(data, keyBytes);
  }
  if (f == kClassicCodecExpandFrame && data[0] == kClassicCodecExpandMark) {
    if (key.empty()) return std::nullopt;
    return vanyxsdk_aes128DecryptWithKeyData(Bytes(data.begin() + 1, data.end()), keyBytes);
  }
  return data;
}

// ---- Plus ----

uint32_t VanyxBLEPlusNewCryptology::configCharType2ProtocolType(uint32_t t) const {
  if (t == kVanyxPlusWifiConfigType) return kVanyxPlusWifiFrameType;
  return vanyxBLECharFrameTypeOfConfigType(t);
}
uint32_t VanyxBLEPlusNewCryptology::protocolType2ConfigCharType(uint32_t t) const {
  if (t == kVanyxPlusWifiFrameType) return kVanyxPlusWifiConfigType;
  return vanyxBLECharConfigTypeOfFrameType(t);
}

VanyxBLEDevicePtr VanyxBLEPlusNewCryptology::deviceInfo() const {
  std::lock_guard lock(deviceMutex_);
  return deviceInfo_.lock();
}

std::optional<Bytes> VanyxBLEPlusNewCryptology::encodeWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                     uint32_t configType, const Bytes& data,
                                                                     VanyxError* refusal) {
  if (!device) return std::nullopt;
  {
    std::lock_guard lock(deviceMutex_);
    deviceInfo_ = device;
  }
  const uint32_t f = configCharType2ProtocolType(configType);
  if (data.size() > kVanyxPlusMaxPayload) {
    // The length byte would keep only the low 8 bits and the device would misread the frame.
    if (refusal) *refusal = BLEError::vanyxsdk_BLEErrorWithErrorCode(124, "VANYX_BLE_MTP_ERROR");
    return std::nullopt;
  }
  const bool bound = device->fields().bondState;
  const Keys k = keys();
  if (k.localKey.size() > kClassicCodecLocalKeyPrefix) {
    setPlusAuthKey(vanyxsdk_md5String(std::string_view(k.localKey).substr(0, kClassicCodecLocalKeyPrefix)));
  }
  std::string key;
  Bytes prefix;
  if (f == kClassicCodecPairFrame && !bound) {
    key = k.plusSecretKey1.empty() ? std::string() : secretKeyEncrypyMD5(k.plusSecretKey1 + k.randomHex);
    setPlusSecretKey2(key);
  } else if (f == kClassicCodecInfoFrame && !bound) {
    prefix = vanyxsdk_dataFromHexString(k.plusServerRand);
    key = k.plusSecretKey1;
  } else if (f == kClassicCodecInfoFrame) {
    key = plusAuthKey();
  } else if (!k.localKey.empty()) {
    const std::string session =
        vanyxsdk_hexString(std::string_view(k.localKey).substr(0, kClassicCodecLocalKeyPrefix)) + k.randomHex;
    setSessionKey(session);
    key = secretKeyEncrypyMD5(session);
  }
  if (key.empty()) {
    if (refusal) *refusal = classicCodecMissingKey();
    return std::nullopt;
  }

  uint32_t sn = 0;
  device->updateFields([&sn](VanyxBLEDeviceFields& fields) { sn = ++fields.sn; });
  Bytes body{static_cast<uint8_t>(sn >> 8), static_cast<uint8_t>(sn), static_cast<uint8_t>(f),
             static_cast<uint8_t>(data.size())};
  vanyxsdk_appendBytes(body, data);
  Bytes checked = prefix;
  vanyxsdk_appendBytes(checked, body);
  const uint16_t crc = OTACalcCRC(checked.data(), static_cast<int32_t>(checked.size()));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "BLE PLUS ==> frame {} counter {} length {}", f, sn & 0xFFFF,
             data.size());
  auto cipher = vanyxsdk_aes128EncryptWithKeyData(body, vanyxsdk_dataFromHexString(key));
  if (!cipher) {
    if (refusal) *refusal = BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorCommandFailed);
    return std::nullopt;
  }
  prefix.insert(prefix.end(), cipher->begin(), cipher->end());
  return prefix;
}

VanyxBLEPlusNewCryptology::PlusKeyChoice VanyxBLEPlusNewCryptology::plusKeyFor(uint32_t plusType) const {
  const Keys k = keys();
  const bool longKey = k.localKey.size() > kClassicCodecLocalKeyPrefix;
  const std::string_view prefix = std::string_view(k.localKey).substr(0, kClassicCodecLocalKeyPrefix);
  PlusKeyChoice choice;
  switch (plusType & 0x07) {
    case 1:
      choice.key = k.plusSecretKey1;
      break;
    case 2:
      choice.key = k.plusSecretKey2;
      break;
    case 4:
      // Without a local key to derive it from, the auth key stored before still opens the frame.
      if (longKey) {
        choice.derived = true;
        choice.authKey = vanyxsdk_md5String(prefix);
        choice.key = choice.authKey;
      } else {
        choice.key = k.plusAuthKey;
      }
      break;
    case 5:
      if (longKey) {
        choice.derived = true;
        choice.authKey = std::string(prefix);
        choice.sessionKey = secretKeyEncrypyMD5(vanyxsdk_hexString(prefix) + k.randomHex);
        choice.key = choice.sessionKey;
      } else {
        choice.key = k.sessionKey;
      }
      break;
    default:
      break;
  }
  return choice;
}

void VanyxBLEPlusNewCryptology::confirmPlusType(uint32_t plusType) {
  const PlusKeyChoice choice = plusKeyFor(plusType);
  if (!choice.derived) return;
  setPlusAuthKey(choice.authKey);
  if ((plusType & 0x07) == 5) {
    setSessionKey(choice.sessionKey);
  } else if (auto device = deviceInfo()) {
    device->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  }
}

std::optional<Bytes> VanyxBLEPlusNewCryptology::decodeWithPlusType(uint32_t plusType, const Bytes& data) {
  if (data.empty()) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "BLE PLUS ==> plusData is nil");
    return std::nullopt;
  }
  const std::string key = plusKeyFor(plusType).key;
  if (key.empty()) return std::nullopt;
  auto plain = vanyxsdk_aes128DecryptWithKeyData(data, vanyxsdk_dataFromHexString(key));
  if (!plain) return std::nullopt;
  const size_t shortest = (plusType & kPlusCodecRandomBit) ? kPlusCodecShortestRandomFrame : kPlusCodecShortestFrame;
  if (plain->size() < shortest) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "BLE PLUS ==> decryptData is invalid, {} bytes", plain->size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace vanyx
