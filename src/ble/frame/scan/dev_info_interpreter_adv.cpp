// The advertisement half of VanyxBLEDevInfoInterpreter.
#include <algorithm>
#include <bitset>

#include "ble/frame/ble_aes_utils.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "foundation/byte_reader.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"

namespace vanyx {
namespace {

constexpr std::string_view kAdvUnboundUnprintableMessage =
    "BLE SECRET ==> this package contain unvisiable string, need be filtered";
constexpr size_t kAdvMacLength = 6;

const BleUuid& advFd50Uuid() {
  static const BleUuid uuid = BleUuid::from16(kVanyxBLEServiceUuidFD50);
  return uuid;
}

const BleUuid& advA201Uuid() {
  static const BleUuid uuid = BleUuid::from16(kVanyxBLEServiceUuidA201);
  return uuid;
}

// The manufacturer data when present and not empty.
const Bytes* advManufacturerData(const BleAdvertisementData& advertisement) {
  const auto& data = advertisement.manufacturerData;
  return data && !data->empty() ? &*data : nullptr;
}

// The first two bytes, big-endian; 0 when there are fewer.
uint16_t advMark(const Bytes& data) { return data.size() >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0; }

bool advIsSecurityMark(uint16_t mark) { return mark == kVanyxAdvMarkSecurity || mark == kVanyxAdvMarkSecurityAlt; }

bool advFd50Present(const BleAdvertisementData& advertisement) {
  return advertisement.advertisesService(advFd50Uuid()) || advertisement.serviceDataFor(advFd50Uuid()) != nullptr;
}

Bytes advFd50Data(const BleAdvertisementData& advertisement) {
  const Bytes* data = advertisement.serviceDataFor(advFd50Uuid());
  return data != nullptr ? *data : Bytes{};
}

uint32_t advFrameControlVersion(const FrameControlModel& control) { return std::stoul(control.version); }

bool advFrameControlIsV4(const FrameControlModel& control) {
  const uint32_t version = advFrameControlVersion(control);
  return version == 4 || version == 5;
}

FrameControlModel advFrameControl(const Bytes& fd50) {
  return VanyxBLEDevInfoInterpreter::frameControlResolution(vanyxsdk_hexString(fd50));
}

std::string advAsciiText(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The product id of an unbound device: its ASCII text, or empty for a placeholder.
std::string advFilteredPid(std::span<const uint8_t> bytes) {
  const std::string hex = vanyxsdk_hexString(Bytes(bytes.begin(), bytes.end()));
  return VanyxBLEDevInfoInterpreter::advPidFilter(hex) ? advAsciiText(bytes) : std::string();
}

std::string advUpperHex(std::span<const uint8_t> bytes) {
  return vanyxsdk_asciiUpper(vanyxsdk_hexString(Bytes(bytes.begin(), bytes.end())));
}

// A decrypted UUID read as packed 6-bit text.
std::string advUnpackedText(const std::string& plain) {
  const std::string hex = vanyxsdk_hexString(Bytes(plain.begin(), plain.end()));
  return VanyxBLEUtils::getCustomPariseByBinary(VanyxBLEUtils::getBinaryByHex(hex));
}

// MAC bytes as 12 lower-case hex digits, in the order given.
std::string advMacText(std::span<const uint8_t> bytes) { return vanyxsdk_hexString(Bytes(bytes.begin(), bytes.end())); }

void advLogUnboundUnprintable() { VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{}", kAdvUnboundUnprintableMessage); }

void advLogUnprintable(const std::string& text) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "adv data contain unvisiable string {}", text);
}

void advLogSummary(const VanyxBLEAdvModel& model) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
             "adv uuid:{} pid:{} active:{} bleType:{} 5G:{} protocol:{} mac:{} productKey:{} requestConnect:{} "
             "QRCode:{} IDType:{} executedV2:{} supportV2:{}",
             model.uuid.value_or(""), model.productId.value_or(""), model.isActive, model.bleType, model.isSupport5G,
             model.bleProtocolV, model.mac.value_or(""), model.isProuductKey, model.isDeviceRequestConnect,
             model.isQRCodeDevice, model.IDType, model.isExecutedV2Secret, model.isSupportV2Secret);
}

// The Classic and Plus layout (26 bytes): bound flag, product id and UUID.
std::shared_ptr<VanyxBLEAdvModel> parseClassicLayout(const Bytes& data) {
  if (data.size() != kVanyxAdvClassicLength) return nullptr;
  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->isActive = (data[0] & 0x80) != 0;
  const std::span<const uint8_t> bytes(data);
  if (model->isActive) {
    model->productId = advUpperHex(bytes.subspan(2, 8));
    model->uuid = advAsciiText(bytes.subspan(10, 16));
  } else {
    model->productId = advAsciiText(bytes.subspan(2, 8));
    model->uuid = advAsciiText(bytes.subspan(10, 16));
  }
  model->mac = "";
  model->bleType = VanyxBLETypeClassic;
  return model;
}

// The Classic dual-mode layout: mark, MAC (least significant byte first), one byte, product id text.
std::shared_ptr<VanyxBLEAdvModel> parseDualModeLayout(const Bytes& data) {
  constexpr size_t kDualModePidOffset = 2 + kAdvMacLength + 1;
  if (data.size() < 2 + kAdvMacLength) return nullptr;
  const std::span<const uint8_t> bytes(data);
  const auto macBytes = bytes.subspan(2, kAdvMacLength);
  const auto pidBytes = data.size() > kDualModePidOffset ? bytes.subspan(kDualModePidOffset) : std::span<const uint8_t>();
  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->isActive = advMark(data) == kVanyxAdvMarkDualModeBound;
  model->uuid = advMacText(Bytes(macBytes.rbegin(), macBytes.rend()));
  model->mac = model->uuid;
  model->productId = advFilteredPid(pidBytes);
  model->bleType = VanyxBLETypeClassicDualMode;
  model->isProuductKey = vanyxsdk_asciiLower(model->productId->substr(0, 3)) == "key";
  return model;
}

bool advPrintable(const std::string& text) { return VanyxBLEUtils::containVisiableString(text); }

}  // namespace

// ---- layout choice ----

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
    const BleAdvertisementData& advertisement) {
  if (isSecurityDeviceAdvVersion(advertisement)) return getSecretDeviceBroadcastInfo(advertisement);
  if (isBasePlusDeviceAdvVersion(advertisement)) return getBasePlusDeviceBroadcastInfo(advertisement);
  return getBaseDeviceBroadcastInfo(advertisement);
}

bool VanyxBLEDevInfoInterpreter::isSecurityDeviceAdvVersion(const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  if (data == nullptr) return false;
  if (data->size() == kVanyxAdvSecurityV2Length) return true;
  if (advMark(*data) == kVanyxAdvMarkSecurityAlt && data->size() > 3 && (*data)[3] == 0x03) return true;
  return advertisement.serviceDataFor(advFd50Uuid()) != nullptr;
}

bool VanyxBLEDevInfoInterpreter::isBasePlusDeviceAdvVersion(const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  if (data == nullptr) return false;
  const uint16_t mark = advMark(*data);
  return (mark == kVanyxAdvMarkPlusUnbound || mark == kVanyxAdvMarkPlusBound) &&
         VanyxBLECommonMethod::isVanyxBLEDevice(advertisement);
}

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::getBasePlusDeviceBroadcastInfo(
    const BleAdvertisementData& advertisement) {
  auto model = getBaseDeviceBroadcastInfo(advertisement);
  if (model) model->bleType = VanyxBLETypePlus;
  return model;
}

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::getBaseDeviceBroadcastInfo(
    const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  if (data == nullptr) return nullptr;
  const uint16_t mark = advMark(*data);
  const bool dualMode = mark == kVanyxAdvMarkDualModeUnbound || mark == kVanyxAdvMarkDualModeBound;
  auto model = dualMode ? parseDualModeLayout(*data) : parseClassicLayout(*data);
  if (model) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "adv uuid:{} pid:{} active:{} bleType:{}", model->uuid.value_or(""),
               model->productId.value_or(""), model->isActive, model->bleType);
  }
  return model;
}

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::getSecretDeviceBroadcastInfo(
    const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  if (data == nullptr || !advIsSecurityMark(advMark(*data))) return nullptr;
  if (advFd50Present(advertisement) && advFrameControlIsV4(advFrameControl(advFd50Data(advertisement)))) {
    auto model = advertisingDataVersion_4(advertisement);
    if (model) model->isSupportMultiUserShare = deviceSupportMultiUser(advertisement);
    return model;
  }
  if (data->size() <= 3) return nullptr;
  if ((*data)[3] == 0x02) return advertisingDataVersion_2(advertisement);
  if ((*data)[3] == 0x03) {
    auto model = advertisingDataVersion_3(advertisement);
    if (model) model->isSupportMultiUserShare = deviceSupportMultiUser(advertisement);
    return model;
  }
  return nullptr;
}

// ---- Security layouts ----

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::advertisingDataVersion_2(
    const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  if (data == nullptr) return nullptr;
  ByteReader reader(*data);
  reader.skip(2);
  const auto flags = reader.u8();
  const auto version = reader.u8();
  const auto pidBytes = reader.bytes(8);
  const auto encrypted = reader.rest();
  if (!flags || !version || !pidBytes || !encrypted) return nullptr;

  const std::string uuid = decryptDeviceUUID(Bytes(encrypted->begin(), encrypted->end()), *pidBytes);
  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->isActive = (*flags & 0x80) != 0;
  if (model->isActive) {
    model->productId = advUpperHex(*pidBytes);
  } else {
    model->productId = advFilteredPid(*pidBytes);
    if (!advPrintable(uuid) || !advPrintable(*model->productId)) {
      advLogUnboundUnprintable();
      return nullptr;
    }
  }
  model->uuid = uuid;
  model->bleType = (*flags & 0x70) != 0 ? VanyxBLETypeSecurityDualMode6 : VanyxBLETypeSecurity;
  model->bleProtocolV = 2;
  return model;
}

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::advertisingDataVersion_3(
    const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  const Bytes* a201 = advertisement.serviceDataFor(advA201Uuid());
  if (data == nullptr || a201 == nullptr || a201->empty()) return nullptr;
  ByteReader reader(*data);
  reader.skip(2);
  const auto flags = reader.u8();
  const auto version = reader.u8();
  const auto encryptMode = reader.u8();
  const auto capability = reader.u16be();
  reader.skip(1);
  const auto encrypted = reader.rest();
  if (!flags || !version || !encryptMode || !capability || !encrypted) return nullptr;
  if (*encryptMode != 0 && *encryptMode != 3) return nullptr;

  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->encryptMode = *encryptMode;
  model->bleCommunicationCapability = *capability;
  if ((*capability & 0x0032) != 0) return nullptr;
  if ((*capability & 0x0001) != 0) {
    model->bleType = VanyxBLETypeSecurity;
  } else if ((*capability & 0x0040) != 0) {
    model->bleType = VanyxBLETypeSecurityDualMode9;
  } else if ((*capability & 0x000C) != 0) {
    model->bleType = VanyxBLETypeSecurityDualMode6;
  } else {
    return nullptr;
  }
  model->isSupport5G = (*capability & 0x0008) != 0;

  const Bytes pidBytes(a201->begin() + 1, a201->end());
  std::string uuid = decryptDeviceUUID(Bytes(encrypted->begin(), encrypted->end()), pidBytes);
  if (*encryptMode == 3) uuid = advUnpackedText(uuid);
  model->isActive = (*flags & 0x80) != 0;
  if (model->isActive) {
    if (!advPrintable(uuid)) {
      advLogUnprintable(uuid);
      return nullptr;
    }
    model->productId = advUpperHex(pidBytes);
  } else {
    model->productId = advFilteredPid(pidBytes);
    if (!advPrintable(uuid) || !advPrintable(*model->productId)) {
      advLogUnboundUnprintable();
      return nullptr;
    }
  }
  model->uuid = uuid;
  model->bleProtocolV = 3;
  model->isProuductKey = (*a201)[0] != 0;
  model->isDeviceRequestConnect = (*flags & 0x01) != 0;
  model->isExecutedV2Secret = (*flags & 0x40) != 0;
  model->isSupportV2Secret = (*flags & 0x20) != 0;
  if ((*flags & 0x08) != 0) {
    model->bleType = (*flags & 0x10) != 0 ? VanyxBLETypeSecurityDualMode11 : VanyxBLETypeSecurityDualMode7;
  }
  advLogSummary(*model);
  return model;
}

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEDevInfoInterpreter::advertisingDataVersion_4(
    const BleAdvertisementData& advertisement) {
  const Bytes* data = advManufacturerData(advertisement);
  if (data == nullptr) return nullptr;
  const Bytes fd50 = advFd50Data(advertisement);
  const FrameControlModel control = advFrameControl(fd50);
  if (control.connectivity == 1) return nullptr;

  ByteReader reader(*data);
  reader.skip(2);
  const auto encryptMode = reader.u8();
  const auto capability = reader.u16be();
  const auto flags = reader.u8();
  if (!encryptMode || !capability || !flags) return nullptr;
  const uint8_t mode = *encryptMode;
  if (mode == 1 || mode == 2 || mode > 8) return nullptr;

  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->encryptMode = mode;
  model->isQRCodeDevice = mode == 5 || mode == 8;
  model->bleCommunicationCapability = *capability;
  const uint16_t cap = *capability;
  if (deviceSupportMoreThanTwoAbility(cap) || (cap & 0x0002) != 0) return nullptr;
  if ((cap & 0x0001) != 0) {
    if ((cap & 0x0010) != 0) return nullptr;
    model->bleType = VanyxBLETypeSecurity;
  } else if ((cap & 0x018C) != 0) {
    model->bleType = VanyxBLETypeSecurityDualMode6;
  } else if ((cap & 0x0040) != 0) {
    model->bleType = VanyxBLETypeSecurityDualMode9;
  } else if ((cap & 0x0010) != 0) {
    model->bleType = VanyxBLETypeSecurityZigbee;
  } else {
    return nullptr;
  }

  const uint32_t version = advFrameControlVersion(control);
  if (version == 5) model->isRoaming = frameControlExtResolution(vanyxsdk_hexString(fd50)).isRoaming;
  model->isSupportV2Secret = control.isSupportV2Secret;
  model->isExecutedV2Secret = control.isExecutedV2Secret;

  // The device's id: an encrypted UUID, or its MAC behind a flags byte.
  Bytes encrypted;
  std::string macText;
  if (mode == 6 || mode == 7 || mode == 8) {
    const auto idFlags = reader.u8();
    const auto macBytes = reader.span(kAdvMacLength);
    if (!idFlags || !macBytes || (*idFlags & 0x03) != 0) return nullptr;
    model->IDType = VanyxBLEIDTypeMAC;
    if (model->bleType == VanyxBLETypeSecurityZigbee || model->bleType == VanyxBLETypeSecurityDualMode9) {
      return nullptr;
    }
    macText = advMacText(*macBytes);
  } else {
    const auto rest = reader.rest();
    encrypted.assign(rest->begin(), rest->end());
    model->IDType = VanyxBLEIDTypeUUID;
  }

  // The product id behind the FD50 frame-control word.
  ByteReader fd50Reader(fd50);
  fd50Reader.skip(2);
  const auto byte2 = fd50Reader.u8();
  const auto byte3 = fd50Reader.u8();
  if (!byte2 || !byte3) return nullptr;
  const uint8_t pidType = version < 5 ? *byte2 : static_cast<uint8_t>(*byte3 >> 5);
  const size_t pidLength = version < 5 ? *byte3 : (*byte3 & 0x1F);
  const auto pidBytes = fd50Reader.bytes(pidLength);
  if (!pidBytes) return nullptr;

  auto decryptedUuid = [&] {
    std::string uuid = decryptDeviceUUID(encrypted, fd50);
    return (*flags & 0x01) != 0 ? advUnpackedText(uuid) : uuid;
  };
  if (control.boundFlag) {
    if (model->IDType == VanyxBLEIDTypeMAC) {
      model->uuid = macText;
      model->mac = macText;
    } else {
      const std::string uuid = decryptedUuid();
      if (!advPrintable(uuid)) {
        advLogUnprintable(uuid);
        return nullptr;
      }
      model->uuid = uuid;
    }
    model->productId = advUpperHex(*pidBytes);
  } else {
    if (!control.idInclude) return nullptr;
    const std::string pidText = advFilteredPid(*pidBytes);
    if (model->IDType == VanyxBLEIDTypeUUID) {
      const std::string uuid = decryptedUuid();
      if (!advPrintable(uuid) || !advPrintable(pidText)) {
        advLogUnboundUnprintable();
        return nullptr;
      }
      model->uuid = uuid;
    } else {
      model->uuid = macText;
      model->mac = macText;
    }
    model->productId = pidText;
  }

  model->isActive = control.boundFlag;
  model->isSupport5G = (cap & 0x0108) != 0;
  model->bleProtocolV = static_cast<int32_t>(version);
  model->isProuductKey = pidType != 0;
  if (!advPrintable(*model->productId)) {
    advLogUnprintable(*model->productId);
    return nullptr;
  }
  model->certCheck = (*flags & 0x02) != 0;
  model->isDeviceRequestConnect = control.requestConnection;
  if ((cap & 0x018C) != 0 && (*flags & 0x08) != 0) {
    model->bleType = (*flags & 0x10) != 0 ? VanyxBLETypeSecurityDualMode11 : VanyxBLETypeSecurityDualMode7;
  }
  model->isSupportQueryWifiList = (*flags & 0x20) != 0;
  model->isBeaconWiFi = (*flags & 0x40) != 0;
  advLogSummary(*model);
  return model;
}

// ---- helpers ----

std::string VanyxBLEDevInfoInterpreter::decryptDeviceUUID(const Bytes& encrypted, const Bytes& keyMaterial) {
  const Bytes key = vanyxsdk_md5Data(keyMaterial);
  const auto plain = VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeDecryptWithData(encrypted, key, key);
  return plain ? std::string(plain->begin(), plain->end()) : std::string();
}

std::optional<std::string> VanyxBLEDevInfoInterpreter::advPidFilter(std::string_view pidHex) {
  const std::string lower = vanyxsdk_asciiLower(pidHex);
  for (std::string_view unit : {"46", "30"}) {
    for (size_t count : {8, 16}) {
      std::string placeholder;
      for (size_t i = 0; i < count; ++i) placeholder += unit;
      if (lower == placeholder) return std::nullopt;
    }
  }
  return std::string(pidHex);
}

FrameControlModel VanyxBLEDevInfoInterpreter::frameControlResolution(std::string_view serviceDataHex) {
  const Bytes data = vanyxsdk_dataFromHexString(serviceDataHex);
  const uint16_t word = data.size() >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
  const std::string bits = std::bitset<16>(word).to_string();
  FrameControlModel control;
  control.version = std::to_string(word >> 12);
  control.boundFlag = frame(bits, 11);
  control.sharedFlag = frame(bits, 10);
  control.requestConnection = frame(bits, 9);
  control.idInclude = frame(bits, 8);
  control.dpDataInclude = frame(bits, 7);
  control.connectivity = frame(bits, 5) && !frame(bits, 6) ? 1 : 0;
  control.gatewayConnectModel = frame(bits, 4);
  control.isExecutedV2Secret = frame(bits, 3);
  control.isSupportV2Secret = frame(bits, 2);
  return control;
}

FrameControlModelExt VanyxBLEDevInfoInterpreter::frameControlExtResolution(std::string_view serviceDataHex) {
  const Bytes data = vanyxsdk_dataFromHexString(serviceDataHex);
  FrameControlModelExt ext;
  if (data.size() >= 3) ext.isRoaming = frameControlExt(std::bitset<8>(data[2]).to_string(), 6);
  return ext;
}

bool VanyxBLEDevInfoInterpreter::frame(std::string_view bits, uint32_t loc) {
  return loc < bits.size() && bits[bits.size() - 1 - loc] == '1';
}

bool VanyxBLEDevInfoInterpreter::frameControlExt(std::string_view bits, uint32_t loc) { return frame(bits, loc); }

bool VanyxBLEDevInfoInterpreter::deviceSupportMoreThanTwoAbility(uint32_t capability) {
  return std::bitset<8>(capability & 0xFF).count() >= 3;
}

bool VanyxBLEDevInfoInterpreter::deviceSupportMultiUser(const BleAdvertisementData& advertisement) {
  if (!isSecurityDeviceAdvVersion(advertisement)) return false;
  bool shared = false;
  if (advFd50Present(advertisement)) {
    const FrameControlModel control = advFrameControl(advFd50Data(advertisement));
    shared = advFrameControlIsV4(control) && control.sharedFlag;
  }
  const Bytes& data = *advertisement.manufacturerData;
  if (data.size() <= 3) return shared;
  if (data[3] == 0x02) return false;
  if (data[3] == 0x03) return (data[2] & 0x02) != 0 || shared;
  return shared;
}

}  // namespace vanyx
