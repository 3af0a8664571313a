// VanyxOTACenter: the shared firmware update centre. For now it keeps the boot-update flags: one flag per
// device, telling whether the device's boot firmware is to be updated, which the combined firmware lookup
// reads. A device's entry is made the first time its flag is set and never removed; the flags live as long
// as the process (logout leaves them).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/never_destroyed.h"

namespace vanyx {

// One device's extra update state.
struct VanyxSmartOTAExtendModel {
  bool bootOTABeing = false;  // the device is in its boot-update state
};

class VanyxOTACenter {
 public:
  static VanyxOTACenter& sharedInstance();

  // Sets the device's boot-update flag, making its entry when there is none. Any thread.
  void updateBootOTAWithDevid(const std::string& devId, bool bootOTA);
  // The device's boot-update flag; false for a device never marked. Any thread.
  bool bootOTAStatusWithDeviceId(const std::string& devId) const;

  // Forgets every flag, as a new process would start (the SDK's reset of its singletons).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxOTACenter>;
  VanyxOTACenter() = default;

  // Guards otaExtendDict_ only; never held while a callback runs or together with another lock.
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<VanyxSmartOTAExtendModel>> otaExtendDict_;
};

}  // namespace vanyx
