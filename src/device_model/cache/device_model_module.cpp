#include "device_model/cache/device_model_module.h"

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

// The DP rules, the capability models and the panel cache, where the record and the funnel ask for them.
void wireDpRules() {
  VanyxDeviceCacheService::hooks().filterDps = [](Value dps, const std::string& devId,
                                                  const VanyxSmartSchemaModelList& schema, bool isPublish,
                                                  std::optional<VanyxError>& error) {
    return VanyxDpFilterService::filter(std::move(dps), devId, schema, isPublish, &error);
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
}

void resetDeviceModelModule() {
  VanyxCoreCacheService::sharedInstance().resetForTesting();
  VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
  VanyxMeshOnlineStatus::sharedInstance().clear();
  VanyxDeviceOnlineCacheHelper::sharedInstance().clearAll();
  VanyxDeviceDpsCacheHelper::sharedInstance().clearAll();
}

}  // namespace vanyx
