#include "sdk/module_registry.h"

#include <mutex>

#include "cloud_api/cloud_environment.h"
#include "foundation/log.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

void vanyxsdk_registerAllModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each subsystem adds its register...() call here, in subsystem order.
  });
}

void vanyxsdk_resetAllSingletons() {
  // Each subsystem adds the reset of its singletons here, later subsystems first.
  VanyxSmartSDK::sharedInstance().resetForTesting();
  VanyxCloudEnvironment::shared().reset();
  VanyxLogSettings::setDebugMode(false);
  VanyxLogSettings::setForwardingEnabled(false);
}

}  // namespace vanyx
