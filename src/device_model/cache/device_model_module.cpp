#include "device_model/cache/device_model_module.h"

#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/cache/mesh_online_status.h"

namespace vanyx {

void registerDeviceModelModule() {
  registerDeviceCacheHooks();
  registerDeviceOnlineRules();
}

void resetDeviceModelModule() {
  VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
  VanyxMeshOnlineStatus::sharedInstance().clear();
  VanyxDeviceOnlineCacheHelper::sharedInstance().clearAll();
  VanyxDeviceDpsCacheHelper::sharedInstance().clearAll();
}

}  // namespace vanyx
