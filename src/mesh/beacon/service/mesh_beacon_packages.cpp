#include "mesh/beacon/service/mesh_beacon_packages.h"

#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "mesh/beacon/service/mesh_beacon_mesh_advertising_task.h"
#include "mesh/beacon/service/mesh_task.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "mesh/sig/sig_mesh_support.h"

namespace vanyx {

namespace {

constexpr size_t kDeviceIVLength = 16;
constexpr size_t kRecoveryPlainLength = 18;
constexpr size_t kUnbindPlainLength = 18;
constexpr uint8_t kRecoveryPackageMark = 0x01;

void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

Bytes withCrc(Bytes plain) {
  plain.push_back(crc8(plain));
  return plain;
}

VanyxError packageError(std::string_view message) {
  return VanyxError{std::string(kVanyxMeshKitErrorDomain), -1, std::string(message), nullptr};
}

bool isHexText(std::string_view text) {
  for (char c : text) {
    if (vanyxsdk_hexDigitValue(c) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<Bytes> vanyxMeshBeaconDeviceIV(const VanyxMeshTask& task) {
  if (!task.quickFrame || !task.quickFrame->device_rand) return std::nullopt;
  const std::string& random = *task.quickFrame->device_rand;
  if (random.size() != 8 || !isHexText(random)) return std::nullopt;
  Bytes iv = vanyxsdk_dataFromHexString(random);
  iv.resize(kDeviceIVLength, 0);
  return iv;
}

std::optional<Bytes> vanyxMeshBeaconPairKey(const VanyxMeshTask& task) {
  if (task.pairKey.size() != 2 * kVanyxMeshBeaconPairKeyLength || !isHexText(task.pairKey)) return std::nullopt;
  return vanyxsdk_dataFromHexString(task.pairKey);
}

Bytes assembleUnCryptDataWithNetKey(const Bytes& netKey, const Bytes& appKey, const Bytes& flag, const Bytes& ivIndex,
                                    const Bytes& unicastAddr, const Bytes& publishAddr) {
  Bytes plain;
  for (const Bytes* part : {&netKey, &appKey, &flag, &ivIndex, &unicastAddr, &publishAddr}) append(plain, *part);
  plain.push_back(0x00);
  plain.push_back(0x00);
  return withCrc(std::move(plain));
}

Bytes assembleExtraUnCryptDataWithNetKey(const Bytes& netKey, const Bytes& appKey, const Bytes& flag,
                                         const Bytes& ivIndex, const Bytes& unicastAddr, const Bytes& publishAddr) {
  Bytes plain{0x00};
  for (const Bytes* part : {&netKey, &appKey, &flag, &ivIndex, &unicastAddr, &publishAddr}) append(plain, *part);
  return withCrc(std::move(plain));
}

std::optional<VanyxError> calculateRequestPackage(VanyxMeshTask& task, const VanyxMeshBeaconNetworkKeys& keys,
                                                  bool shouldSubPackage) {
  const auto iv = vanyxMeshBeaconDeviceIV(task);
  const auto key = vanyxMeshBeaconPairKey(task);
  if (!iv || !key) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: No package for {}: pair key or device random missing",
               task.mac());
    return packageError("pair key or device random missing");
  }
  if (task.canRecover && task.nid && task.recoverNodeId) {
    Bytes plain = *task.recoverNodeId;
    append(plain, *task.nid);
    plain.resize(plain.size() + 14, 0);
    plain = withCrc(std::move(plain));
    if (plain.size() != kRecoveryPlainLength) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "【Mesh Beacon】uncrytData length error!");
      return packageError("recovery package length error");
    }
    auto sealed = encryptAESCFBWithData(plain, *key, *iv);
    if (!sealed) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "【Mesh Beacon】encryedData length error!");
      return packageError("recovery package encryption failed");
    }
    Bytes origin{kRecoveryPackageMark};
    append(origin, *sealed);
    task.orginData = std::move(origin);
    return std::nullopt;
  }
  const Bytes flag{0x00};
  const Bytes unicast = task.unicastAddr.value_or(Bytes{});
  const Bytes publish = task.localId.value_or(Bytes{0x00, 0x00});
  const Bytes plain = shouldSubPackage
                          ? assembleUnCryptDataWithNetKey(keys.netKey, keys.appKey, flag, keys.ivIndex, unicast, publish)
                          : assembleExtraUnCryptDataWithNetKey(keys.netKey, keys.appKey, flag, keys.ivIndex, unicast, publish);
  const size_t expected = shouldSubPackage ? kVanyxMeshBeaconPairingPayloadLength : kVanyxMeshBeaconExtraPayloadLength;
  if (plain.size() != expected) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "【Mesh Beacon】uncrytData length error!");
    return packageError("pairing package length error");
  }
  auto sealed = encryptAESCFBWithData(plain, *key, *iv);
  if (!sealed || sealed->size() != expected) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "【Mesh Beacon】encryedData length error!");
    return packageError("pairing package encryption failed");
  }
  task.orginData = std::move(*sealed);
  return std::nullopt;
}

Bytes vanyxMeshBeaconKeyCheck(const Bytes& netKey, const Bytes& appKey) {
  const std::string text = vanyxsdk_hexString(netKey) + vanyxsdk_hexString(appKey);
  const Bytes digest = vanyxsdk_sha256Data(Bytes(text.begin(), text.end()));
  return Bytes(digest.begin(), digest.begin() + 3);
}

std::optional<BleAdvertisementData> calculateUnbindMessage(const VanyxMeshTask& task, const VanyxMeshBeaconNetworkKeys& keys) {
  const auto iv = vanyxMeshBeaconDeviceIV(task);
  const auto key = vanyxMeshBeaconPairKey(task);
  const std::string mac = task.mac();
  if (!iv || !key || mac.size() != 12 || !isHexText(mac) || !task.unicastAddr || task.unicastAddr->size() != 2) {
    return std::nullopt;
  }
  Bytes plain = *task.unicastAddr;
  append(plain, vanyxMeshBeaconKeyCheck(keys.netKey, keys.appKey));
  plain.resize(plain.size() + 12, 0);
  plain = withCrc(std::move(plain));
  if (plain.size() != kUnbindPlainLength) return std::nullopt;
  auto sealed = encryptAESCFBWithData(plain, *key, *iv);
  if (!sealed) return std::nullopt;
  Bytes message{kVanyxMeshBeaconHeaderRecovery};
  append(message, vanyxsdk_dataFromHexString(mac));
  message.push_back(0x00);
  append(message, *sealed);
  return assembledAdverstingDictForData(message);
}

std::optional<Bytes> encryptAESCFBWithData(const Bytes& data, const Bytes& key, const Bytes& iv) {
  if (iv.size() != kDeviceIVLength || (key.size() != 16 && key.size() != 24 && key.size() != 32)) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "Error creating cryptor: key of {} bytes, IV of {} bytes", key.size(), iv.size());
    return std::nullopt;
  }
  auto sealed = vanyxsdk_aesCipher(VanyxAESMode::CFB128, true, key, iv, data, false);
  if (!sealed) VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "Error encrypting data");
  return sealed;
}

Bytes vanyxMeshBeaconDecryptData(const Bytes& data, const Bytes& key, const Bytes& iv) {
  if (key.size() < 16 || iv.size() < kDeviceIVLength) return {};
  const Bytes key16(key.begin(), key.begin() + 16);
  const Bytes iv16(iv.begin(), iv.begin() + 16);
  return vanyxsdk_aesCipher(VanyxAESMode::CFB128, false, key16, iv16, data, false).value_or(Bytes{});
}

std::optional<BleAdvertisementData> assembledAdverstingDictForData(const std::optional<Bytes>& data) {
  if (!data || data->size() != kVanyxBeaconFrameLength) return std::nullopt;
  auto uuids = vanyxFrameServiceUuids(*data);
  if (!uuids) return std::nullopt;
  BleAdvertisementData advert;
  advert.serviceUuids = std::move(*uuids);
  return advert;
}

std::string innerHexStrToVersion(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = vanyxsdk_hexDigitValue(hex[i]);
    const int low = vanyxsdk_hexDigitValue(hex[i + 1]);
    const int value = high < 0 || low < 0 ? 0x80 : high << 4 | low;
    if (!out.empty()) out.push_back('.');
    out.push_back(value < 0x80 ? static_cast<char>(value) : '?');
  }
  return out;
}

int getAbliltyForCatagory(const Bytes& data, uint64_t pos) {
  if (data.empty() || pos > 7) return 0;
  return (data[0] >> pos) & 1;
}

bool vanyxMeshBeaconIsFK(const std::optional<Bytes>& categoryExt) {
  return categoryExt && categoryExt->size() >= 2 && ((*categoryExt)[1] & 0x01) != 0;
}

}  // namespace vanyx
