#include "home/build/device_kit_config.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxDeviceKitConfig& VanyxDeviceKitConfig::sharedInstance() {
  static NeverDestroyed<VanyxDeviceKitConfig> instance;
  return *instance;
}

void VanyxDeviceKitConfig::setRequestBLEPermissionAction(PermissionAction action) {
  std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

VanyxDeviceKitConfig::PermissionAction VanyxDeviceKitConfig::requestBLEPermissionAction() const {
  std::lock_guard lock(mutex_);
  return action_;
}

void VanyxDeviceKitConfig::requestBLEPermissionWithSource(const std::string& source, VanyxSuccessHandler success,
                                                          VanyxFailureError failure) {
  if (auto action = requestBLEPermissionAction()) {
    action(source, std::move(success), std::move(failure));
    return;
  }
  if (success) success();
}

}  // namespace vanyx
