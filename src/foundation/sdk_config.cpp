#include "foundation/sdk_config.h"
#include "foundation/never_destroyed.h"

#include <algorithm>

namespace vanyx {

VanyxSDKConfig& VanyxSDKConfig::sharedInstance() {
  static NeverDestroyed<VanyxSDKConfig> instance;
  return *instance;
}

std::vector<std::string> VanyxSDKConfig::dualList() const {
  std::lock_guard lock(dualMutex_);
  return dualList_;
}

void VanyxSDKConfig::addToDualList(std::string uuid) {
  std::lock_guard lock(dualMutex_);
  dualList_.push_back(std::move(uuid));
}

void VanyxSDKConfig::clearDualList() {
  std::lock_guard lock(dualMutex_);
  dualList_.clear();
}

bool VanyxSDKConfig::dualListContains(const std::string& uuid) const {
  std::lock_guard lock(dualMutex_);
  return std::find(dualList_.begin(), dualList_.end(), uuid) != dualList_.end();
}

void VanyxSDKConfig::resetForTesting() {
  enableQelNetMqtt_ = false;
  isBleBindConfig_ = false;
  disconnectBleTerminaled_ = true;
  enableBatchDisconnectBle_ = true;
  isMultiPairing_ = false;
  bleState_ = false;
  bleUnAuthorized_ = false;
  useCacheAdv_ = false;
  useCacheCB_ = false;
  supportPlugplay_ = false;
  autoPlugPlay_ = false;
  enableIPCEZDual_ = false;
  multiPairMaxConnection_ = 0;
  clearDualList();
}

}  // namespace vanyx
