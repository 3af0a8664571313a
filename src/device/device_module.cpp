#include "device/device_module.h"

#include "account/user_notifications.h"
#include "device/device_dp_service.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/notification_center.h"

namespace vanyx {

void vanyxsdk_registerDeviceModule() {
  VanyxDeviceCacheService::hooks().saveDps = [](const std::string& devId, const Value& dps) {
    VanyxDeviceDpService::sharedInstance().saveDpsWithDevId(devId, dps);
  };
  // The stored values belong to the signed-out user's devices.
  static ObserverToken logout = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationLogout), [](const Notification&) { VanyxDeviceDpService::sharedInstance().clear(); });
}

void vanyxsdk_resetDeviceModule() { VanyxDeviceDpService::sharedInstance().clear(); }

}  // namespace vanyx
