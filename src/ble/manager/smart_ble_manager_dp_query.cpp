// The BLE manager's DP queries: the device is asked to report DPs rather than set them.
#include <set>

#include "ble/frame/ble_device_error.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "ble/core/device_info_protocol.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

constexpr int32_t kDpQueryNotConnect = 124;
constexpr uint64_t kDpQueryDeviceTypeBle = 1;

void dpQueryFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

VanyxError dpQueryNotConnect() { return BLEError::vanyxsdk_BLEErrorWithErrorCode(kDpQueryNotConnect, "device is not connect"); }

// The ids of `dpIds` that the schema has, in the caller's order.
Value dpQueryFilterBySchema(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dpIds) {
  std::set<std::string> known;
  for (const auto& entry : model->schemaArray()) {
    if (entry) known.insert(entry->dpId());
  }
  Value ids = Value::array();
  if (!dpIds.is_array()) return ids;
  for (const auto& id : dpIds) {
    const std::string text = vanyxsdk_toString(id);
    if (known.count(text)) ids.push_back(vanyxsdk_toUInt(id));
  }
  return ids;
}

}  // namespace

bool VanyxSmartBLEManager::bleCapabilityIsSupport(uint32_t bit, std::string_view hex) {
  return !hex.empty() && vanyxBLECapabilityBitIsSet(bit, hex);
}

void VanyxSmartBLEManager::publishQueryDpCommand(const std::string& devId, const Value& dpIds,
                                                 VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) {
    dpQueryFailOnMain(failure, dpQueryNotConnect());
    return;
  }
  // A scan plug-in's device is asked through its own session manager.
  if (auto item = deviceMapping(model->uuid())) {
    if (auto config = item->configManager()) {
      config->publishDpsStateQueryWithDeviceInfo(item, dpIds, std::move(success), std::move(failure));
      return;
    }
  }
  if (model->deviceType() == kDpQueryDeviceTypeBle && !model->isOnline()) {
    dpQueryFailOnMain(failure, dpQueryNotConnect());
    return;
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  publishQueryDpCommandWithDeviceInfo(device, dpQueryFilterBySchema(model, dpIds), std::move(success),
                                      std::move(failure));
}

void VanyxSmartBLEManager::publishQueryDpCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dpIds,
                                                               VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    dpQueryFailOnMain(failure, dpQueryNotConnect());
    return;
  }
  config->publishDpsStateQueryWithDeviceInfo(
      device, dpIds,
      [success](bool accepted) {
        if (success) vanyxsdk_dispatch_async_on_main_thread([success, accepted] { success(accepted); });
      },
      [failure](const VanyxError& error) { dpQueryFailOnMain(failure, error); });
}

void VanyxSmartBLEManager::publishQueryDpCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& dpsData,
                                                               VanyxSuccessBOOL success, VanyxFailureError failure) {
  Value ids = Value::array();
  for (uint8_t id : dpsData) ids.push_back(static_cast<uint64_t>(id));
  publishQueryDpCommandWithDeviceInfo(device, ids, std::move(success), std::move(failure));
}

}  // namespace vanyx
