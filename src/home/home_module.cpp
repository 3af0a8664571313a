#include "home/home_module.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/mesh_online_status.h"
#include "device/device_service.h"
#include "home/build/home_service.h"
#include "home/build/device_kit_config.h"
#include "home/build/home_message_handler_service.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/share_cache.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx {

namespace {

// The home side subscribes without observing the outcome: the next connection subscribes everything again.
void bindChannel() {
  auto& hooks = VanyxHomeCacheService::sharedInstance().hooks();
  hooks.subscribeToTopic = [](const std::string& topic, const Value& devInfo) {
    VanyxSmartMQTTChannel::sharedInstance().subscribeToTopic(topic, devInfo, nullptr, nullptr);
  };
  hooks.unsubscribeToTopic = [](const std::string& topic) {
    VanyxSmartMQTTChannel::sharedInstance().unsubscribeToTopic(topic, nullptr, nullptr);
  };
  hooks.addChannelDelegate = [](const std::shared_ptr<VanyxSmartMQTTChannelDelegate>& delegate) {
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
  };
  hooks.removeChannelDelegate = [](const VanyxSmartMQTTChannelDelegate* delegate) {
    VanyxSmartMQTTChannel::sharedInstance().removeDelegate(delegate);
  };
  // The core cache's group and share topics go through the same channel.
  auto& core = VanyxCoreCacheService::sharedInstance().hooks();
  if (!core.subscribeToTopic) core.subscribeToTopic = hooks.subscribeToTopic;
  if (!core.unsubscribeToTopic) core.unsubscribeToTopic = hooks.unsubscribeToTopic;
}

// The capability-model fetch of a product version that the home build starts after stage 2: asked of the
// cloud through the device request service and, when the cloud answers a model, stored in the core cache.
// Nobody waits for it; a failure leaves the model to the next fetch.
void fetchVanyxModel(const std::string& productId, const std::string& productVer) {
  auto service = std::make_shared<VanyxDeviceService>();
  service->requestVanyxModelWithPid(
      productId, productVer,
      [service, productId, productVer](const std::shared_ptr<VanyxSmartVanyxModel>& model) {
        if (!model) return;
        // An answer that does not name its product is the model asked for: stored under the product
        // version asked for, not under an empty key.
        if (model->productId().empty()) model->setProductId(productId);
        if (model->productVersion().empty()) model->setProductVersion(productVer);
        VanyxCoreCacheService::sharedInstance().addVanyxModel(model);
      },
      [service](const VanyxError&) {});
}

}  // namespace

void vanyxsdk_registerHomeModule() {
  auto& cache = VanyxHomeCacheService::sharedInstance();
  cache.startObserving();
  VanyxHomeMessageHandlerService::sharedInstance().startObserving();
  bindChannel();
  VanyxCoreCacheService::sharedInstance().hooks().shareSet = [] { VanyxCoreCacheShare::clear(); };
  VanyxHomeService::hooks().fetchVanyxModel = fetchVanyxModel;
  VanyxHomeService::hooks().updateMeshOnlineStatus = [](const Value& nodes, int64_t homeId) {
    VanyxMeshOnlineStatus::sharedInstance().updateMeshOnlineStatus(nodes, homeId);
  };
}

void vanyxsdk_resetHomeModule() {
  VanyxHomeCacheService::sharedInstance().resetForTesting();
  VanyxDeviceKitConfig::sharedInstance().setRequestBLEPermissionAction(nullptr);
  VanyxHomeMessageHandlerService::sharedInstance().resetCloud();
  // Tests may have replaced the bindings with their own.
  bindChannel();
}

}  // namespace vanyx
