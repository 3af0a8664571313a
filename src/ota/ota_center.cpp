#include "ota/ota_center.h"

#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxOTACenter& VanyxOTACenter::sharedInstance() {
  static NeverDestroyed<VanyxOTACenter> center;
  return *center;
}

void VanyxOTACenter::updateBootOTAWithDevid(const std::string& devId, bool bootOTA) {
  std::lock_guard guard(lock_);
  auto& entry = otaExtendDict_[devId];
  if (!entry) entry = std::make_shared<VanyxSmartOTAExtendModel>();
  entry->bootOTABeing = bootOTA;
}

bool VanyxOTACenter::bootOTAStatusWithDeviceId(const std::string& devId) const {
  std::lock_guard guard(lock_);
  auto it = otaExtendDict_.find(devId);
  return it != otaExtendDict_.end() && it->second->bootOTABeing;
}

void VanyxOTACenter::resetForTesting() {
  std::lock_guard guard(lock_);
  otaExtendDict_.clear();
}

}  // namespace vanyx
