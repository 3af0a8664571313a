#include "sdk/module_registry.h"

#include <mutex>

#include "account/account_module.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/core_credential_holder.h"
#include "device_model/cache/device_model_module.h"
#include "foundation/anti_replay_service.h"
#include "foundation/log.h"
#include "foundation/sdk_config.h"
#include "platform/net/network_status_listener.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

void vanyxsdk_registerAllModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each subsystem adds its register...() call here, in subsystem order.
    vanyxsdk_registerAccountModule();
    registerDeviceModelModule();
  });
}

void vanyxsdk_resetAllSingletons() {
  // Each subsystem adds the reset of its singletons here, later subsystems first. The data directory is the
  // caller's to choose (tests give each test its own).
  // Device model and caches.
  resetDeviceModelModule();
  // User account.
  vanyxsdk_resetAccountModule();
  // SDK entry.
  VanyxSmartSDK::sharedInstance().resetForTesting();
  // Cloud API client.
  VanyxCloudEnvironment::shared().reset();
  VanyxCoreCredentialHolder::sharedInstance().clear();
  // Foundation and platform.
  VanyxNetworkStatusListener::sharedInstance().resetForTesting();
  VanyxAntiReplayService::sharedInstance().resetForTesting();
  VanyxSDKConfig::sharedInstance().resetForTesting();
  VanyxLogSettings::setDebugMode(false);
  VanyxLogSettings::setForwardingEnabled(false);
}

}  // namespace vanyx
