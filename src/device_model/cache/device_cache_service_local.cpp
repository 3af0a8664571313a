// The DP write funnel's other writers: MAC-known devices, beacon DPs, mesh sub-device DPs, names and icons,
// and capability-model messages.
#include <fmt/format.h>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/dp/vanyx_model_message_filter_service.h"
#include "device_model/records/vendor_mesh_node_id.h"

namespace vanyx {

namespace {
constexpr std::string_view kMeshDeviceDpsChange = "kNotificationMeshDeviceDpsChange";
constexpr std::string_view kVanyxMessageUpdate = "kNotificationVanyxMessageUpdate";

void runOnMain(Task task) {
  if (isMainThread()) {
    task();
  } else {
    vanyxsdk_dispatch_async_on_main_thread(std::move(task));
  }
}
}  // namespace

void VanyxDeviceCacheService::updatelocalDeviceDps(const std::string& mac, const Value& dps, const Value& schemaDict,
                                                   const Value& dpsTime) {
  if (!dps.is_object()) return;
  VanyxSmartSchemaModelList schema;
  if (schemaDict.is_object()) {
    for (const auto& [dpId, entry] : schemaDict.items()) {
      if (auto record = VanyxSmartSchemaModel::modelWithJSON(entry)) schema.push_back(record);
    }
  }
  std::optional<VanyxError> ignored;
  VanyxDeviceUtils::localDeviceDpsUpdate(mac, filter(dps, mac, schema, ignored), dpsTime);
}

void VanyxDeviceCacheService::updateBeaconDeviceDpsToLocal(const std::string& gwId, const std::string& devId,
                                                           const Value& dps, const Value& dpsTime, bool isGroup) {
  if (!isGroup) {
    updateDeviceDpsToLocal(gwId, devId, dps, dpsTime);
    return;
  }
  const int64_t groupId = vanyxsdk_toInt(Value(devId));
  if (coreCache_.getGroupInfoWithGroupId(groupId) && dps.is_object()) updateGroupDpsWithGroupId(groupId, dps);
}

void VanyxDeviceCacheService::updateSubDeviceDpsList(const Value& list, int64_t homeId) {
  if (!list.is_array()) return;
  const auto devices = coreCache_.getDeviceListWithHomeId(homeId);
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    const auto cid = VanyxGatewayNodeId::fromGateway(vanyxsdk_toString(element.value("cid", Value())));
    const Value dps = element.value("dps", Value());
    for (const auto& device : devices) {
      if (cid.names(*device)) filterDpsAndNotifyUpdateByDps(dps, device);
    }
  }
}

void VanyxDeviceCacheService::filterDpsAndNotifyUpdateByDps(const Value& dps,
                                                            const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  if (!device) return;
  const Value current = device->dps();
  Value taken = Value::object();
  if (dps.is_object() && current.is_object()) {
    for (const auto& [dpId, value] : dps.items()) {
      if (current.contains(dpId)) taken[dpId] = value;
    }
  }
  Value merged = current.is_object() ? current : Value::object();
  merged.update(taken);
  device->setDps(std::move(merged));
  VANYX_LOGI(kVanyxSmartKitLogModule, "--- update mesh device dps ------- {}", taken.dump());
  const std::string devId = device->devId();
  VanyxSDKNotification::vanyxsdk_postNotificationName(kMeshDeviceDpsChange,
                                                      Value{{"devId", devId}, {"gwId", devId}, {"dps", taken}});
}

void VanyxDeviceCacheService::updateDeviceNameIconWithDevId(const std::string& devId, const std::string& name,
                                                            const std::string& iconUrl) {
  auto model = coreCache_.getDeviceInfoWithDevId(devId);
  if (!model) return;
  if (!name.empty()) model->setName(name);
  if (!iconUrl.empty()) model->setIconUrl(iconUrl);
  const int64_t homeId = model->homeId();
  runOnMain([devId, homeId] {
    VanyxDeviceUtils::gatewayInfoUpdate(devId);
    // Posted synchronously: observers run before this block returns.
    NotificationCenter::defaultCenter().post(kNotificationDeviceIconOrNameUpdate,
                                             Value{{"devId", devId}, {"gid", homeId}});
  });
}

void VanyxDeviceCacheService::updateVanyxModelDataWithDevId(const std::string& devId, uint64_t type, const Value& data) {
  if (!data.is_object()) return;
  auto model = coreCache_.getDeviceInfoWithDevId(devId);
  if (!model) return;
  auto vanyxModel = model->vanyxModel();
  if (!vanyxModel) return;
  std::optional<VanyxError> error;
  auto filtered = VanyxVanyxModelMessageFilterService::filterPayload(data, type, *vanyxModel, devId, false, &error);
  if (!filtered) return;  // an action or event the model does not define: nothing to store or announce
  if (type == kVanyxModelMessageProperty) {
    const Value converted = vanyxModel->dpsFromProperties(*filtered);
    updateDeviceDpsToLocal(devId, devId, converted["dps"], converted["dpsTime"]);
  }
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kVanyxMessageUpdate, Value{{"devId", devId}, {"payload", *filtered}, {"type", type}});
}

}  // namespace vanyx
