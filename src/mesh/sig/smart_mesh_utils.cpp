#include "mesh/sig/smart_mesh_utils.h"

#include <algorithm>
#include <cctype>

#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/byte_range.h"
#include "foundation/hex.h"
#include "foundation/sdk_util.h"
#include "mesh/sig/mesh_settings.h"

namespace vanyx {
namespace {

int meshUtilsHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> meshUtilsNormalisedHexId(std::string_view text, size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::string out(digits - text.size(), '0');
  for (char c : text) {
    if (meshUtilsHexDigit(c) < 0) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

uint32_t meshUtilsExtValue(std::string_view ext) { return VanyxSDKUtil::vanyxsdk_getIntValueByHex(ext); }

}  // namespace

bool VanyxSmartMeshUtils::needUseVendorToPublishDps(std::string_view pcc) { return pcc.size() >= 4 && pcc[2] == '2'; }

bool VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(std::string_view pcc) {
  if (pcc.size() < 4) return false;
  const int digit = meshUtilsHexDigit(pcc[3]);
  return digit >= 0 && (digit & 8) != 0;
}

bool VanyxSmartMeshUtils::isLowPowerNodeIdWithNodeId(const std::string& nodeId, const std::string& meshId) {
  if (nodeId.empty()) return false;
  const auto wanted = sigMeshNodeId(nodeId);
  for (const auto& device : getMeshDeviceListByMeshId(meshId)) {
    const std::string id = device->nodeId();
    if (id == nodeId || (wanted && sigMeshNodeId(id) == wanted)) return isLowPowerNodeIdWithPcc(device->pcc());
  }
  return true;
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartMeshUtils::getMeshDeviceListByMeshId(
    const std::string& meshId) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> list;
  for (auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList())
    if (device && device->meshId() == meshId) list.push_back(std::move(device));
  return list;
}

bool VanyxSmartMeshUtils::containConfusionString(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u > 0x7E;
  });
}

bool VanyxSmartMeshUtils::isVanyxDeviceByMac(std::string_view mac) {
  std::string lower(mac);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& prefix : VanyxSIGMeshSettings::sharedInstance().makerMacPrefixes())
    if (!prefix.empty() && lower.starts_with(prefix)) return true;
  return false;
}

std::string VanyxSmartMeshUtils::meshCategoryExt(const VanyxSmartDeviceModel& device) {
  const Value meta = device.meta();
  if (meta.is_object()) {
    const auto it = meta.find("meshCategoryExt");
    if (it != meta.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return "0000";
}

bool VanyxSmartMeshUtils::isSupportAutoBindAppKeyAndGroupModel(const VanyxSmartDeviceModel& device) {
  return (meshUtilsExtValue(meshCategoryExt(device)) & 0x02) != 0;
}
bool VanyxSmartMeshUtils::isSupportAutoBindAppKeyAndGroupModelByMeshCategoryExt(const std::optional<std::string>& ext) {
  return ext && (meshUtilsExtValue(*ext) & 0x02) != 0;
}
bool VanyxSmartMeshUtils::isSupportSendGroupId(std::string_view ext) { return (meshUtilsExtValue(ext) & 0x04) != 0; }
bool VanyxSmartMeshUtils::isSupportRecoverByMeshCategoryExt(const std::optional<std::string>& ext) {
  return ext && (meshUtilsExtValue(*ext) & 0x80) != 0;
}
bool VanyxSmartMeshUtils::isSupportTidAndNewQueryOpcode(const VanyxSmartDeviceModel& device) {
  return (meshUtilsExtValue(meshCategoryExt(device)) & 0x08) != 0;
}

bool VanyxSmartMeshUtils::has1828Service(const VanyxBLEPeripheral& peripheral) {
  for (const auto& service : peripheral.services())
    if (service && service->UUIDString() == "1828") return true;
  return false;
}

std::optional<std::string> VanyxSmartMeshUtils::addZeroToFront(std::string_view text, size_t length) {
  return VanyxBLEUtils::addZeroToFront(text, length);
}
std::optional<std::string> VanyxSmartMeshUtils::addZeroToBack(std::string_view text, size_t length) {
  return VanyxBLEUtils::addZeroToBack(text, length);
}
std::optional<std::string> VanyxSmartMeshUtils::addZero(std::string_view text, size_t length, bool isFront) {
  return VanyxBLEUtils::addZero(text, length, isFront);
}
std::string VanyxSmartMeshUtils::ToHex(uint32_t number) { return VanyxBLEUtils::ToHex(number); }
std::string VanyxSmartMeshUtils::dataTransfromBigOrSmall(std::string_view hex) {
  return VanyxBLEUtils::dataTransfromBigOrSmall(hex);
}
std::string VanyxSmartMeshUtils::binaryToHexString(std::string_view binary) {
  return VanyxBLEUtils::getHexByBinary(binary);
}

std::optional<std::string> VanyxSmartMeshUtils::sigMeshNodeId(std::string_view text) {
  return meshUtilsNormalisedHexId(text, 4);
}
std::string VanyxSmartMeshUtils::sigMeshNodeIdFromAddress(const Bytes& address) {
  return address.size() == 2 ? vanyxsdk_hexString(address) : std::string();
}

std::optional<Bytes> vanyxsdk_leftPad(const Bytes& data, size_t length) {
  if (data.size() >= length) return std::nullopt;
  Bytes out(length - data.size(), 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<Bytes> vanyxsdk_convertHexStrToData(std::string_view hex) {
  return VanyxBLEBeaconWiFiAdvFrame::convertHexStrToData(hex);
}

std::string safeSubstringWithRange(std::string_view text, size_t location, size_t length) {
  return vanyxsdk_substringWithRange(text, location, length).value_or(std::string());
}

}  // namespace vanyx
