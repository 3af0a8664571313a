#include "mesh/sig_manager/mesh_device_cache_service.h"

#include <fmt/format.h>

#include "ble/platform/agent.h"
#include "ble/platform/ble_apm_service.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_util.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"

namespace vanyx {
namespace {

constexpr int32_t kMeshCacheDpIllegalCode = 1507;
constexpr uint64_t kMeshCacheApmOnline = 2;
constexpr uint64_t kMeshCacheApmOffline = 3;

void meshCacheAnnounceDps(const VanyxSmartDeviceModel& device, const Value& dps) {
  const std::string devId = device.devId();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, " --- update mesh device:{} dps ------- {}", devId, dps.dump());
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMeshDeviceDpsChange,
                                                      Value{{"devId", devId}, {"gwId", devId}, {"dps", dps}});
}

void meshCacheUpdateByAddress(uint32_t address, const Value& dps, const std::string& meshId, uint64_t deviceType,
                              const std::optional<bool>& isOnline) {
  for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(meshId)) {
    if (device->deviceType() != deviceType || VanyxMeshDeviceCacheService::nodeAddressOfDevice(*device) != address)
      continue;
    VanyxMeshDeviceCacheService::filterDpsAndNotifyUpdateByDps(dps, device);
    if (isOnline) VanyxMeshDeviceCacheService::updateMeshSubDevice(device, *isOnline);
    return;
  }
}

}  // namespace

std::optional<uint32_t> VanyxMeshDeviceCacheService::nodeAddressOfDevice(const VanyxSmartDeviceModel& device) {
  if (VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(device)) {
    const auto id = VanyxSmartMeshUtils::sigMeshNodeId(device.nodeId());
    if (!id) return std::nullopt;
    return VanyxSDKUtil::vanyxsdk_getIntValueByHex(*id);
  }
  return vanyxVendorMeshAddressOfRecordId(device.nodeId());
}

void VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(uint32_t address, const Value& dps,
                                                                     const std::string& meshId, uint64_t deviceType) {
  meshCacheUpdateByAddress(address, dps, meshId, deviceType, std::nullopt);
}

void VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(uint32_t address, const Value& dps,
                                                                     const std::string& meshId, bool isOnline,
                                                                     uint64_t deviceType) {
  meshCacheUpdateByAddress(address, dps, meshId, deviceType, isOnline);
}

void VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(const std::string& meshId, uint64_t deviceType) {
  for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(meshId)) {
    if (deviceType != kVanyxDeviceTypeVendorMesh && VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(device->pcc()))
      continue;
    updateMeshSubDevice(device, false);
  }
}

void VanyxMeshDeviceCacheService::updateMeshSubDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                      bool isMeshOnline) {
  if (!device) return;
  if (!VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(*device) && device->deviceType() != kVanyxDeviceTypeVendorMesh)
    return;
  // The stored flag: the effective answer also needs the mesh login, so a device whose mesh was logged out
  // would otherwise keep a stale online flag for the next login.
  if (device->storedIsMeshBleOnline() == isMeshOnline) return;
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  const int powered = agent && agent->isPoweredOn() ? 1 : 0;
  const std::string devId = device->devId();
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(
      devId, isMeshOnline ? kMeshCacheApmOnline : kMeshCacheApmOffline, fmt::format("bluetooth status:{}", powered),
      Value(), Value());
  device->setIsMeshBleOnline(isMeshOnline);
  gatewayInfoUpdate(devId);
  onlineStateUpdate(devId);
}

void VanyxMeshDeviceCacheService::filterDpsAndNotifyUpdateByDps(const Value& dps,
                                                                const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  if (!device) return;
  if (VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(*device)) {
    std::optional<VanyxError> error;
    Value filtered = filter(dps, device->devId(), device->schemaArray(), &error);
    if (error || !filtered.is_object() || filtered.empty()) return;
    device->mergeDps(filtered);
    meshCacheAnnounceDps(*device, filtered);
    return;
  }
  if (!dps.is_object()) return;
  const Value held = device->dps();
  Value taken = Value::object();
  for (const auto& [id, value] : dps.items())
    if (held.is_object() && held.contains(id)) taken[id] = value;
  if (taken.empty()) return;
  device->mergeDps(taken);
  meshCacheAnnounceDps(*device, taken);
}

void VanyxMeshDeviceCacheService::gatewayInfoUpdate(const std::string& devId) {
  if (devId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayInfoUpdate, Value{{"gwId", devId}});
}

void VanyxMeshDeviceCacheService::onlineStateUpdate(const std::string& devId) {
  if (devId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDeviceOnlineUpdate,
                                                      Value{{"gwId", devId}, {"source", "ble"}});
}

Value VanyxMeshDeviceCacheService::filter(const Value& dps, const std::string& devId,
                                          const VanyxSmartSchemaModelList& schemaArray,
                                          std::optional<VanyxError>* error) {
  Value filtered = dps.is_object() ? dps : Value::object();
  bool removed = false;
  for (auto it = filtered.begin(); it != filtered.end();) {
    if (!getSchemaModel(it.key(), schemaArray)) {
      it = filtered.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed || !dps.is_object() || dps.empty()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "dps invalid format devId:{} dps:{}", devId, dps.dump());
    if (error)
      *error = vanyxsdk_errorWithErrorCode(kMeshCacheDpIllegalCode, vanyxsdk_localizedStringForKey("dp_data_illegal", ""));
  }
  return filtered;
}

std::shared_ptr<const VanyxSmartSchemaModel> VanyxMeshDeviceCacheService::getSchemaModel(
    const std::string& dpId, const VanyxSmartSchemaModelList& schemaArray) {
  for (const auto& schema : schemaArray)
    if (schema && schema->dpId() == dpId) return schema;
  return nullptr;
}

}  // namespace vanyx
