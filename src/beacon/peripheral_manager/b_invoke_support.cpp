#include "beacon/peripheral_manager/b_invoke_support.h"

#include <charconv>

#include "beacon/core/device_meta_object.h"
#include "ble/frame/ble_utils.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/value_convert.h"

namespace vanyx::binvoke {

void fail(const VanyxBTaskHandler& result, VanyxError error) {
  if (!result) return;
  VanyxBAsyncOnMain([result, error = std::move(error)] { result(false, Value(), error); });
}

VanyxError error(int64_t code, std::string message) { return vanyxbErrorWithCode(code, std::move(message)); }

std::shared_ptr<VanyxSmartDeviceModel> device(const std::optional<std::string>& devId) {
  if (!present(devId)) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(*devId);
}

std::shared_ptr<VanyxSmartGroupModel> group(const std::optional<std::string>& groupId) {
  if (!present(groupId)) return nullptr;
  int64_t number = 0;
  const auto* end = groupId->data() + groupId->size();
  auto [ptr, ec] = std::from_chars(groupId->data(), end, number);
  if (ec != std::errc() || ptr != end) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(number);
}

bool isQuickBeacon(const VanyxSmartDeviceModel& device) {
  auto meta = getMetaObject(device);
  return meta && meta->isBeaconVer2();
}

std::string nodeAddress(const VanyxSmartDeviceModel& device) {
  auto meta = getMetaObject(device);
  if (!meta || !meta->beaconData()) return {};
  return vanyxsdk_toString(meta->beaconData()->beaconNodeId());
}

std::optional<uint8_t> groupAddress(const VanyxSmartGroupModel& group) {
  const std::string localId = group.localId();
  if (localId.empty()) return std::nullopt;
  const uint32_t value = vanyxsdk_scanHexUInt32(localId);
  if (value == 0 || value > 254) return std::nullopt;
  return static_cast<uint8_t>(value);
}

bool isQuickGroup(const VanyxSmartGroupModel& group) {
  const Value meta = group.groupMetaDictionary();
  if (!meta.is_object()) return false;
  auto it = meta.find("beaconVersion");
  return it != meta.end() && vanyxsdk_toInt(*it) == 2;
}

std::string groupPseudoMac(uint8_t address) { return "FFFFFFFFFF" + VanyxBLEUtils::ToHex(address); }

std::string quickGroupDestination(uint8_t address) { return VanyxBLEUtils::ToHex(255) + VanyxBLEUtils::ToHex(address); }

}  // namespace vanyx::binvoke
