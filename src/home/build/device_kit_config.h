// VanyxDeviceKitConfig: the process-wide hook through which the system asks the host app for Bluetooth
// permission when a home turns out to hold BLE devices. Without an action installed the answer is yes at
// once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "foundation/blocks.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxDeviceKitConfig {
 public:
  using PermissionAction =
      std::function<void(const std::string& source, VanyxSuccessHandler success, VanyxFailureError failure)>;

  static VanyxDeviceKitConfig& sharedInstance();

  void setRequestBLEPermissionAction(PermissionAction action);
  PermissionAction requestBLEPermissionAction() const;

  // Hands the blocks to the installed action unchanged (the app calls one when it has decided); without one,
  // calls `success` (when given) at once on the caller's thread. Never calls `failure` itself.
  void requestBLEPermissionWithSource(const std::string& source, VanyxSuccessHandler success, VanyxFailureError failure);

 private:
  friend class NeverDestroyed<VanyxDeviceKitConfig>;
  VanyxDeviceKitConfig() = default;
  mutable std::mutex mutex_;
  PermissionAction action_;
};

}  // namespace vanyx
