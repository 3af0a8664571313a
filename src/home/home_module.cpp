#include "home/home_module.h"

#include "device_model/cache/core_cache_service.h"
#include "home/build/device_kit_config.h"
#include "home/cache/group_record.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/share_cache.h"

namespace vanyx {

void vanyxsdk_registerHomeModule() {
  auto& cache = VanyxHomeCacheService::sharedInstance();
  cache.startObserving();
  VanyxCoreCacheService::sharedInstance().hooks().shareSet = [] { VanyxCoreCacheShare::clear(); };
}

void vanyxsdk_resetHomeModule() {
  VanyxHomeCacheService::sharedInstance().resetForTesting();
  VanyxDeviceKitConfig::sharedInstance().setRequestBLEPermissionAction(nullptr);
}

}  // namespace vanyx
