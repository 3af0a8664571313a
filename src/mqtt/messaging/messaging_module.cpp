#include "mqtt/messaging/messaging_module.h"

#include "device_model/cache/core_cache_service.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

void vanyxsdk_registerMessagingModule() {
  VanyxMessageHandleService::load();
  auto& cacheHooks = VanyxCoreCacheService::sharedInstance().hooks();
  cacheHooks.subscribeForDeviceModel = [](const VanyxDeviceModelPtr& model) {
    VanyxMessageHandleService::sharedInstance().subscribeForDeviceModel(model);
  };
  cacheHooks.unsubscribeForDeviceModel = [](const VanyxDeviceModelPtr& model) {
    VanyxMessageHandleService::sharedInstance().unsubscribeForDeviceModel(model);
  };
}

void vanyxsdk_resetMessagingModule() {
  VanyxMessageHandleService::sharedInstance().resetForTesting();
  VanyxCommandFilterService::sharedInstance().resetForTesting();
}

}  // namespace vanyx
