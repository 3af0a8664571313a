#include "beacon/beacon_module.h"

#include <mutex>

#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/category/smart_beacon_device.h"
#include "beacon/public/smart_beacon_manager.h"

namespace vanyx {

void vanyxsdk_registerBeaconModule() {
  static std::once_flag once;
  std::call_once(once, [] { VanyxSmartBeaconDevice::registerDeviceClass(); });
}

void vanyxsdk_resetBeaconModule() {
  VanyxSmartBeaconManager::resetForTesting();
  VanyxBeaconEvent::sharedInstance().resetForTesting();
  VanyxBActivatorRequestManager::sharedInstance().resetForTesting();
}

}  // namespace vanyx
