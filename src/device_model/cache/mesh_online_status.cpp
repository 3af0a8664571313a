#include "device_model/cache/mesh_online_status.h"

#include <algorithm>
#include <set>

#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/vendor_mesh_node_id.h"

namespace vanyx {

VanyxMeshOnlineStatus& VanyxMeshOnlineStatus::sharedInstance() {
  static NeverDestroyed<VanyxMeshOnlineStatus> instance;
  return *instance;
}

void VanyxMeshOnlineStatus::clear() {
  std::lock_guard lock(mutex_);
  meshList_.clear();
}

Value VanyxMeshOnlineStatus::meshList() const {
  std::lock_guard lock(mutex_);
  Value list = Value::object();
  for (const auto& [node, entries] : meshList_) list[node] = entries;
  return list;
}

void VanyxMeshOnlineStatus::updateMeshOnlineStatus(const Value& relations, int64_t homeId) {
  std::set<std::string> nodeIds;
  {
    std::lock_guard lock(mutex_);
    meshList_.clear();
    if (relations.is_object()) {
      for (const auto& [gwId, records] : relations.items()) {
        if (!records.is_array()) continue;
        for (const auto& record : records) {
          if (!record.is_object()) continue;
          Value entry = record;
          entry["gatewayDevId"] = gwId;
          const std::string nodeId = vanyxsdk_toString(record.value("nodeId", Value()));
          meshList_[nodeId].push_back(std::move(entry));
          nodeIds.insert(nodeId);
        }
      }
    }
  }
  for (const auto& model : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(homeId)) {
    if (model->deviceType() != kVanyxDeviceTypeVendorMesh) continue;
    const auto key = VanyxGatewayNodeId::ofRecord(*model);
    if (key.empty() || nodeIds.count(key.text()) == 0) continue;
    VanyxDeviceUtils::deviceOnlineUpdate(model->devId());
    VanyxDeviceUtils::gatewayInfoUpdate(model->devId());
  }
}

void VanyxMeshOnlineStatus::updateMeshOnlineStatusWithNodeIdArr(const Value& nodeIds, const std::string& gwId,
                                                               bool status) {
  if (gwId.empty() || !nodeIds.is_array()) return;
  std::lock_guard lock(mutex_);
  for (const auto& node : nodeIds) {
    const std::string nodeId = vanyxsdk_toString(node);
    auto it = meshList_.find(nodeId);
    if (it == meshList_.end() || it->second.empty()) {
      meshList_[nodeId] = {Value{{"gatewayDevId", gwId}, {"isOnline", status}, {"nodeId", nodeId}}};
      continue;
    }
    auto& entries = it->second;
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Value& e) {
      return vanyxsdk_toString(e.value("gatewayDevId", Value())) == gwId;
    });
    if (entry == entries.end()) continue;
    Value updated = *entry;
    updated["isOnline"] = status;
    entries.erase(entry);
    entries.push_back(std::move(updated));  // the changed entry moves to the end, as a replaced copy does
  }
}

bool VanyxMeshOnlineStatus::isOnline(const std::string& nodeId) const {
  // The table keeps the gateways' hexadecimal ids; the question names the node as a device record does.
  const auto key = vanyxVendorMeshGatewayIdOfRecordId(nodeId);
  if (!key) return false;
  std::vector<Value> entries;
  {
    std::lock_guard lock(mutex_);
    auto it = meshList_.find(*key);
    if (it == meshList_.end()) return false;
    entries = it->second;
  }
  // The gateways' own answers are read without the table's lock: they may ask this table again.
  for (const auto& entry : entries) {
    if (!vanyxsdk_toBool(entry.value("isOnline", Value(false)))) continue;
    auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(
        vanyxsdk_toString(entry.value("gatewayDevId", Value())));
    if (gateway && gateway->isOnline()) return true;
  }
  return false;
}

}  // namespace vanyx
