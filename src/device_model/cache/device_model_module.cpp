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
#include "device_model/cache/smart_core_cache_cache_object.h"
#include "device_model/cache/ui_panel_model.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/dp/dp_standardize_service.h"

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
  channels.standardizePublish = [](const Value& dpCodes, const VanyxSmartDeviceModel& model,
                                   std::optional<VanyxError>& error) {
    return VanyxDpStandardizeService::standardizePublishWithDpCodes(dpCodes, model, &error);
  };
  channels.cacheUIPanels = [](const Value& panels) { VanyxSmartUIPanelModel::cachePanelsFromAnswer(panels); };
  channels.updateProducts = [](const std::vector<std::shared_ptr<VanyxSmartProductModel>>& products) {
    VanyxSmartProductCacheService::sharedInstance().updateProductsWithList(products);
  };
}

// The DP rules, the capability models and the panel cache, where the record and the funnel ask for them.
void wireDpRules() {
  VanyxDeviceCacheService::hooks().filterDps = [](const Value& dps, const std::string& devId,
                                                  const VanyxSmartSchemaModelList& schema, bool isPublish,
                                                  std::optional<VanyxError>& error) {
    return VanyxDpFilterService::filter(dps, devId, schema, isPublish, &error);
  };
  auto& h = VanyxSmartDeviceModel::hooks();
  h.filterDps = [](const Value& dps, const std::string& devId, const VanyxSmartSchemaModelList& schema) {
    return VanyxDpFilterService::filter(dps, devId, schema, false);
  };
  h.standardizeReport = [](const Value& dps, const VanyxSmartDeviceModel& model) -> std::optional<Value> {
    std::optional<VanyxError> error;
    Value codes = VanyxDpStandardizeService::standardizeReportWithDps(dps, model, &error);
    if (error) return std::nullopt;
    return codes;
  };
  h.vanyxModel = [](const std::string& productId, const std::string& productVer) {
    return VanyxCoreCacheService::sharedInstance().getVanyxModelWithProductId(productId, productVer);
  };
  h.uiPanelModel = [](const std::string& key) { return vanyxsdk_objectForKeyWithClass<VanyxSmartUIPanelModel>(key); };
  VanyxCoreCacheService::sharedInstance().hooks().clearUIPanelCache = [] {
    if (auto cache = vanyxsdk_cacheInstanceWithClass<VanyxSmartUIPanelModel>()) cache->removeAllObjects();
  };
}

}  // namespace

void registerDeviceModelModule() {
  registerDeviceCacheHooks();
  wireDpRules();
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
