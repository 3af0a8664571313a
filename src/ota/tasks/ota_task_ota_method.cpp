#include "ota/tasks/ota_task_ota_method.h"

#include <algorithm>
#include <optional>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/value_convert.h"
#include "ota/gateway_sub_dev_ota_support.h"
#include "ota/ota_device_kinds.h"

namespace vanyx {

namespace {

bool otaMetaFlag(const VanyxSmartDeviceModel& model, std::string_view key) {
  const Value meta = model.meta();
  if (!meta.is_object()) return false;
  auto it = meta.find(key);
  return it != meta.end() && vanyxsdk_toBool(*it);
}

bool otaHasExtensionModule(const VanyxSmartDeviceModel& model) {
  const Value meta = model.meta();
  return model.capabilityIsSupport(kVanyxOTACapabilityBleBit) && meta.is_object() &&
         meta.contains(kVanyxOTAMetaExtensionModule);
}

int bleSortGroup(int64_t type) {
  if (type == 9) return 0;
  if (type >= 10 && type < 20) return 1;
  if (type == 1) return 2;
  return 3;
}

// Whether the gateway answered that it updates the device itself.
bool gatewayUpdates(bool success, int64_t type) { return success && type == kVanyxGatewayOTAMethodByGateway; }

}  // namespace

bool isBleUpgradeModule(const VanyxSmartFirmwareUpgradeModel& firmware) {
  const int64_t type = firmware.type();
  return type == 1 || type == 9 || (type >= 10 && type < 20);
}

bool hasBleUpgradeModule(const VanyxFirmwareUpgradeModelList& firmwares) {
  return std::any_of(firmwares.begin(), firmwares.end(), [](const auto& f) { return f && isBleUpgradeModule(*f); });
}

bool isOnlyBleUpgradeModule(const VanyxFirmwareUpgradeModelList& firmwares) {
  return std::all_of(firmwares.begin(), firmwares.end(), [](const auto& f) { return f && isBleUpgradeModule(*f); });
}

VanyxFirmwareUpgradeModelList _getBLESortFirmware(const VanyxFirmwareUpgradeModelList& firmwares) {
  VanyxFirmwareUpgradeModelList out;
  for (int group = 0; group < 4; ++group) {
    for (const auto& f : firmwares) {
      if (f && bleSortGroup(f->type()) == group) out.push_back(f);
    }
  }
  return out;
}

VanyxFirmwareUpgradeModelList _getWiFiSortFirmware(const VanyxFirmwareUpgradeModelList& firmwares) {
  VanyxFirmwareUpgradeModelList out;
  for (const auto& f : firmwares) {
    if (f) out.push_back(f);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->type() < b->type(); });
  return out;
}

VanyxFirmwareUpgradeModelPtr p_getBLEOTAFirmware(const VanyxFirmwareUpgradeModelList& firmwares) {
  auto sorted = _getBLESortFirmware(firmwares);
  return sorted.empty() ? nullptr : sorted.front();
}

VanyxFirmwareUpgradeModelPtr p_getWiFiOTAFirmware(const VanyxFirmwareUpgradeModelList& firmwares) {
  auto sorted = _getWiFiSortFirmware(firmwares);
  return sorted.empty() ? nullptr : sorted.front();
}

VanyxFirmwareUpgradeModelPtr queryPreferredFirmware(const std::string& devId,
                                                    const VanyxFirmwareUpgradeModelList& firmwares) {
  if (devId.empty()) return p_getWiFiOTAFirmware(firmwares);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model || otaMetaFlag(*model, kVanyxOTAMetaDirectlyDevice)) return p_getWiFiOTAFirmware(firmwares);
  if (otaHasExtensionModule(*model)) {
    return hasBleUpgradeModule(firmwares) ? p_getBLEOTAFirmware(firmwares) : p_getWiFiOTAFirmware(firmwares);
  }
  if (model->capability() == kVanyxOTACapabilityBleOnly) return p_getBLEOTAFirmware(firmwares);
  const uint64_t deviceType = model->deviceType();
  if (deviceType == kVanyxOTADeviceTypeVendorMesh) {
    return hasBleUpgradeModule(firmwares) ? p_getBLEOTAFirmware(firmwares) : p_getWiFiOTAFirmware(firmwares);
  }
  if (deviceType == kVanyxOTADeviceTypeSigMesh && !otaMetaFlag(*model, kVanyxOTAMetaSupportElection)) {
    return p_getBLEOTAFirmware(firmwares);
  }
  return p_getWiFiOTAFirmware(firmwares);
}

void asyncQueryOTAMethod(const std::string& devId, const VanyxFirmwareUpgradeModelList& firmwares,
                         std::function<void(uint64_t method)> result) {
  auto answer = [&result](uint64_t method) {
    if (result) result(method);
  };
  if (devId.empty()) return answer(VanyxFirmwareUpgradeMethodCloud);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  // A device the cache does not hold is left to the cloud, as a device of no special kind would be.
  if (!model) return answer(VanyxFirmwareUpgradeMethodCloud);
  if (otaMetaFlag(*model, kVanyxOTAMetaDirectlyDevice)) return answer(VanyxFirmwareUpgradeMethodLAN);

  auto ask = [&devId, &firmwares](std::function<void(bool, int64_t)> decide) {
    VanyxBleGatewaySubDevOTASupport::querySubDevOTAMethod(
        devId, firmwares,
        [decide = std::move(decide)](bool success, int64_t type, const std::optional<VanyxError>&) {
          decide(success, type);
        });
  };

  if (otaHasExtensionModule(*model)) {
    // The record read here also decides the fallback: the cache is not read again.
    const bool bleOnlineWithModule =
        (model->onlineType() & kVanyxOTAOnlineTypeBle) != 0 && hasBleUpgradeModule(firmwares);
    const std::string parentId = model->parentId();
    auto communication = model->communication();
    const std::string node = communication ? communication->communicationNode() : std::string();
    if (!parentId.empty() && !node.empty() && node != devId) {
      if (!isOnlyBleUpgradeModule(firmwares)) return answer(VanyxFirmwareUpgradeMethodCloud);
      return ask([result, bleOnlineWithModule](bool success, int64_t type) {
        if (!result) return;
        if (gatewayUpdates(success, type)) return result(VanyxFirmwareUpgradeMethodGateway);
        result(bleOnlineWithModule ? VanyxFirmwareUpgradeMethodBLE : VanyxFirmwareUpgradeMethodCloud);
      });
    }
    return answer(bleOnlineWithModule ? VanyxFirmwareUpgradeMethodBLE : VanyxFirmwareUpgradeMethodCloud);
  }

  auto gatewayOr = [&ask, result](uint64_t fallback) {
    ask([result, fallback](bool success, int64_t type) {
      if (result) result(gatewayUpdates(success, type) ? VanyxFirmwareUpgradeMethodGateway : fallback);
    });
  };
  const uint64_t deviceType = model->deviceType();
  const bool election = otaMetaFlag(*model, kVanyxOTAMetaSupportElection);
  if (model->capability() == kVanyxOTACapabilityBleOnly) return gatewayOr(VanyxFirmwareUpgradeMethodBLE);
  if (deviceType == kVanyxOTADeviceTypeVendorMesh) {
    return answer(hasBleUpgradeModule(firmwares) ? VanyxFirmwareUpgradeMethodVendorMeshSub
                                                 : VanyxFirmwareUpgradeMethodCloud);
  }
  if (deviceType == kVanyxOTADeviceTypeSigMesh && !election) return gatewayOr(VanyxFirmwareUpgradeMethodSIGMeshSub);
  if (deviceType == kVanyxOTADeviceTypeSigMesh) return answer(VanyxFirmwareUpgradeMethodCloudElection);
  if (deviceType == kVanyxOTADeviceTypeBeacon) return gatewayOr(VanyxFirmwareUpgradeMethodBLE);
  answer(VanyxFirmwareUpgradeMethodCloud);
}

}  // namespace vanyx
