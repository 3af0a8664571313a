#include "device_model/cache/device_model_module.h"

#include "device/device_channels.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/cache/mesh_online_status.h"
#include "device_model/cache/product_cache_service.h"

namespace vanyx {

namespace {

// The online rules ask the LAN, message and relay services through the device layer's channel table, read
// at each question so that the order in which subsystems register does not matter.
void wireOnlineRules() {
  auto& h = VanyxDeviceOnlineRules::hooks();
  h.hasNetwork = [] { return device_channels::hasNetwork(); };
  h.hasTcpClient = [](const std::string& devId) { return device_channels::hasTcp(devId); };
  h.hasQelCloudOnline = [](const std::string& devId) { return device_channels::hasQelCloudOnline(devId); };
}

// The device layer reads the online tables and fills the product cache through its channel table.
void wireDeviceChannels() {
  auto& channels = vanyxDeviceChannels();
  channels.bleOnlineStatus = [](const VanyxSmartDeviceModel& model) {
    return VanyxBLEOnlineStatus::sharedInstance().onlineStatus(model);
  };
  channels.bleCloudOnlineStatus = [](const VanyxSmartDeviceModel& model) {
    return VanyxBLEOnlineStatus::sharedInstance().bLECloudOnlineStatus(model);
  };
  channels.beaconIsOnline = [](const std::string& devId) {
    return VanyxBeaconOnlineStatus::sharedInstance().isOnline(devId);
  };
  channels.updateProducts = [](const std::vector<std::shared_ptr<VanyxSmartProductModel>>& products) {
    VanyxSmartProductCacheService::sharedInstance().updateProductsWithList(products);
  };
}

}  // namespace

void registerDeviceModelModule() {
  registerDeviceCacheHooks();
  registerDeviceOnlineRules();
  wireOnlineRules();
  wireDeviceChannels();
}

void resetDeviceModelModule() {
  VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
  VanyxMeshOnlineStatus::sharedInstance().clear();
  VanyxDeviceOnlineCacheHelper::sharedInstance().clearAll();
  VanyxDeviceDpsCacheHelper::sharedInstance().clearAll();
}

}  // namespace vanyx
