// The online operations of the DP write funnel: gateway online messages from the cloud and the mesh
// sub-device online lists that gateways report.
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/cache/mesh_online_status.h"
#include "device_model/records/vendor_mesh_node_id.h"

namespace vanyx {

namespace {

void announceGatewayFirst(const std::string& devId) {
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
}

// Whether a reported node id names the device: vendor mesh devices hold their node id in decimal and the
// gateway sends hexadecimal; a roaming node is named by the device's uuid.
bool nodeMatches(const VanyxSmartDeviceModel& model, const VanyxGatewayNodeId& node) {
  if (model.deviceType() == kVanyxDeviceTypeVendorMesh) {
    const std::string pcc = model.pcc();
    if (pcc.size() >= 4 && pcc.compare(2, 2, "08") == 0) return false;  // never set by these lists
  } else if (node.text().rfind("roam_", 0) == 0) {
    return node.text().substr(5) == model.uuid();
  }
  return node.names(model);
}

// A gateway's list of node ids; an entry that is no text is read as its text form.
std::vector<VanyxGatewayNodeId> gatewayNodeIds(const Value& list) {
  std::vector<VanyxGatewayNodeId> ids;
  if (!list.is_array()) return ids;
  ids.reserve(list.size());
  for (const auto& node : list) ids.push_back(VanyxGatewayNodeId::fromGateway(vanyxsdk_toString(node)));
  return ids;
}
}  // namespace

VanyxDeviceOnlineCacheHelper& VanyxDeviceCacheService::onlineCache() const {
  return onlineCache_ ? *onlineCache_ : VanyxDeviceOnlineCacheHelper::sharedInstance();
}

void VanyxDeviceCacheService::updateGatewayOnline(const std::string& gwId, bool isOnline) {
  updateGatewayOnline(gwId, isOnline, Value(), 0);
}

void VanyxDeviceCacheService::updateGatewayOnline(const std::string& gwId, bool isOnline, const Value& subNodes,
                                                  double cloudChangeTime) {
  auto gateway = coreCache_.getDeviceInfoWithDevId(gwId);
  if (!gateway) return;
  if (onlineCache().checkUpdateDevId(gwId, isOnline, cloudChangeTime, kVanyxOnlineSourceCloudMessage)) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[CorrectOnline] skip mq online msg: {}", gwId);
    return;
  }
  gateway->setCloudConnectLastUpdateTime(cloudChangeTime);
  if (gateway->deviceType() == 6 && gateway->capabilityIsSupport(0)) {
    if (auto modules = gateway->moduleMap(); modules && modules->wifi()) {
      auto wifi = std::make_shared<VanyxSmartDeviceWifiModel>(*modules->wifi());
      wifi->setIsOnline(isOnline);
      auto updated = std::make_shared<VanyxSmartDeviceModuleModel>(*modules);
      updated->setWifi(std::move(wifi));
      gateway->setModuleMap(std::move(updated));
    }
  }
  gateway->setIsOnline(isOnline);
  // The named nodes once as sets, as texts and as the vendor mesh nodes they name: the sub-devices are
  // checked against them, not against the whole list each.
  std::unordered_set<std::string> namedNodes;
  std::unordered_set<std::string> namedVendorMeshNodes;
  for (const auto& node : gatewayNodeIds(subNodes)) {
    namedNodes.insert(node.text());
    if (auto vendorForm = node.vendorMeshForm()) namedVendorMeshNodes.insert(vendorForm->text());
  }
  // The gateway first, then each sub-device, all in one main-queue task: the observers see the same
  // notifications in the same order, and the main thread is woken once per change, not twice per device.
  std::vector<std::string> announced{gwId};
  for (const auto& device : coreCache_.getSubDeviceListWithGatewayId(gateway->devId())) {
    // The gateway names its sub-devices as it does in its reports: a vendor mesh node in hex.
    const VanyxGatewayNodeId nodeId = VanyxGatewayNodeId::ofRecord(*device);
    const auto& named = device->deviceType() == kVanyxDeviceTypeVendorMesh ? namedVendorMeshNodes : namedNodes;
    if (!nodeId.empty() && named.contains(nodeId.text())) device->setIsOnline(isOnline);
    announced.push_back(device->devId());
  }
  VanyxDeviceUtils::gatewayInfoAndOnlineUpdate(std::move(announced));
}

void VanyxDeviceCacheService::updateSubDeviceOnlineInfo(const Value& info, int64_t homeId) {
  auto listOf = [&info](const char* key) {
    Value list = info.is_object() ? info.value(key, Value()) : Value();
    return list.is_array() ? list : Value::array();  // any other value counts as an empty list
  };
  const Value onlineList = listOf("online");
  const Value offlineList = listOf("offline");
  const auto onlineNodes = gatewayNodeIds(onlineList);
  const auto offlineNodes = gatewayNodeIds(offlineList);
  const Value gw = info.is_object() ? info.value("devId", Value()) : Value();
  const std::string gwId = gw.is_string() ? gw.get<std::string>() : std::string();
  if (!gwId.empty()) {
    VanyxMeshOnlineStatus::sharedInstance().updateMeshOnlineStatusWithNodeIdArr(onlineList, gwId, true);
    VanyxMeshOnlineStatus::sharedInstance().updateMeshOnlineStatusWithNodeIdArr(offlineList, gwId, false);
  }
  const auto devices = coreCache_.getDeviceListWithHomeId(homeId);
  for (const auto& device : devices) {
    for (const auto& node : onlineNodes) {
      if (!nodeMatches(*device, node)) continue;
      const bool wasOnline = device->storedIsOnline();  // the flag this list writes
      device->setIsOnline(true);
      if (!wasOnline) announceGatewayFirst(device->devId());
    }
  }
  // Offline lists announce every match, also devices that were offline already.
  for (const auto& device : devices) {
    for (const auto& node : offlineNodes) {
      if (!nodeMatches(*device, node)) continue;
      device->setIsOnline(false);
      announceGatewayFirst(device->devId());
    }
  }
}

}  // namespace vanyx
