#include "pairing/activators/device_model_performance_gateway.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/log.h"
#include "home/api/device_model_home.h"
#include "pairing/pairing_log.h"

namespace vanyx {

namespace {

constexpr uint64_t kPerformanceGatewayTypeBle = 1;
constexpr uint64_t kPerformanceGatewayTypeSigMesh = 12;
constexpr uint64_t kPerformanceGatewayTypeBeacon = 13;
constexpr uint64_t kPerformanceGatewayBleSingleCapability = 1024;

bool performanceGatewayFirmwareExcludes(const std::string& devId) {
  auto ota = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(devId);
  if (!ota) return false;
  // Extended (4), accessory (9) and cellular-only (12) BLE devices cannot be moved under a gateway.
  return ota->deviceCapabilitySupport(4) || ota->deviceCapabilitySupport(9) || ota->deviceCapabilitySupport(12);
}

}  // namespace

bool vanyxsdk_isGatewayDevice(const VanyxSmartDeviceModel& model) { return model.protocolAttribute() > 0; }

bool vanyxsdk_isSubDevice(const VanyxSmartDeviceModel& model) { return model.protocolAttribute() < 1; }

bool vanyxsdk_isBLESingleDevice(const VanyxSmartDeviceModel& model) {
  return model.deviceType() == kPerformanceGatewayTypeBle && model.capability() == kPerformanceGatewayBleSingleCapability;
}

bool vanyxsdk_hasBindToGateway(const VanyxSmartDeviceModel& model) {
  const std::string parentId = model.parentId();
  if (parentId.empty()) return false;
  auto parent = vanyxsdk_deviceModelWithDeviceID(parentId);
  return parent && parent->devId() == parentId;
}

bool vanyxsdk_canBeBindGateway(const VanyxSmartDeviceModel& model) {
  const bool gateway = vanyxsdk_isGatewayDevice(model);
  const bool meshRadio = model.protocolAttributeIsSupport(0) || model.protocolAttributeIsSupport(5) ||
                         model.protocolAttributeIsSupport(7);
  const bool online = model.isCloudOnline();
  const bool result = gateway && meshRadio && online;
  VANYX_LOGI(kVanyxActivatorCoreKitModule,
             "[performanceGateway] gateway {} bindable={} (gateway={}, meshRadio={}, cloudOnline={}, protocolAttribute={})",
             model.devId(), result, gateway, meshRadio, online, model.protocolAttribute());
  return result;
}

bool vanyxsdk_canBeBindSubDevice(const VanyxSmartDeviceModel& model) {
  const std::string devId = model.devId();
  if (!vanyxsdk_isSubDevice(model)) return false;
  if (vanyxsdk_hasBindToGateway(model)) {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "[performanceGateway] {} already under gateway {}", devId,
               model.parentId());
    return false;
  }
  const uint64_t deviceType = model.deviceType();
  if (!vanyxsdk_isBLESingleDevice(model)) {
    const bool result = deviceType == kPerformanceGatewayTypeSigMesh || deviceType == kPerformanceGatewayTypeBeacon;
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "[performanceGateway] sub-device {} bindable={} (deviceType={})", devId,
               result, deviceType);
    return result;
  }
  const bool shared = model.isShare();
  const bool multiUser = model.devAttributeIsSupport(8);
  const bool firmwareExcludes = performanceGatewayFirmwareExcludes(devId);
  const bool roaming = model.baseAttributeIsSupport(5);
  const bool result = !shared && !multiUser && !firmwareExcludes && !roaming;
  VANYX_LOGI(kVanyxActivatorCoreKitModule,
             "[performanceGateway] BLE device {} bindable={} (deviceType={}, shared={}, multiUser={}, "
             "firmwareExcludes={}, roaming={})",
             devId, result, deviceType, shared, multiUser, firmwareExcludes, roaming);
  return result;
}

int64_t vanyxsdk_gatewayBindType(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_isBLESingleDevice(model) && vanyxsdk_canBeBindSubDevice(model) ? 1 : 0;
}

bool vanyxsdk_canBeBind(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_canBeBindGateway(model) || vanyxsdk_canBeBindSubDevice(model);
}

}  // namespace vanyx
