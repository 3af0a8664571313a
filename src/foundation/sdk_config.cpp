/*
 * Holds process-wide settings in one instance that all threads share. The three app key lists are
 * guarded by one lock and the dual list by another, while the switches are atomics. List getters
 * answer copies, so reading a list, changing it and setting it back is not one atomic step.
 */
#include "foundation/sdk_config.h"
#include "foundation/never_destroyed.h"

#include <algorithm>

namespace vanyx {

namespace {

// The maker's own apps and its consumer apps, as they are known today.
std::vector<std::string> defaultOwnAppKeys() { return {"10", "vanyxsmartappkey0001", "vanyxlifeappkey00002"}; }
std::vector<std::string> defaultConsumerAppKeys() { return {"11", "halvinesmartappkey01", "halvinelifeappkey001"}; }

}  // namespace

// The domestic list is not named here, so it starts empty.
VanyxSDKConfig::VanyxSDKConfig() : ownAppKeys_(defaultOwnAppKeys()), consumerAppKeys_(defaultConsumerAppKeys()) {}

std::vector<std::string> VanyxSDKConfig::ownAppKeys() const {
  std::lock_guard lock(appKeysMutex_);
  return ownAppKeys_;
}

// Replaces the whole list; a caller that wants to add a key must pass the existing ones too.
void VanyxSDKConfig::setOwnAppKeys(std::vector<std::string> keys) {
  std::lock_guard lock(appKeysMutex_);
  ownAppKeys_ = std::move(keys);
}

std::vector<std::string> VanyxSDKConfig::consumerAppKeys() const {
  std::lock_guard lock(appKeysMutex_);
  return consumerAppKeys_;
}

void VanyxSDKConfig::setConsumerAppKeys(std::vector<std::string> keys) {
  std::lock_guard lock(appKeysMutex_);
  consumerAppKeys_ = std::move(keys);
}

std::vector<std::string> VanyxSDKConfig::domesticAppKeys() const {
  std::lock_guard lock(appKeysMutex_);
  return domesticAppKeys_;
}

void VanyxSDKConfig::setDomesticAppKeys(std::vector<std::string> keys) {
  std::lock_guard lock(appKeysMutex_);
  domesticAppKeys_ = std::move(keys);
}

VanyxSDKConfig& VanyxSDKConfig::sharedInstance() {
  // A function-local static is built once, at the first call, even when several threads arrive
  // together.
  static NeverDestroyed<VanyxSDKConfig> instance;
  return *instance;
}

std::vector<std::string> VanyxSDKConfig::dualList() const {
  std::lock_guard lock(dualMutex_);
  return dualList_;
}

// Appends without looking for an equal entry, so a uuid added twice is listed twice until
// clearDualList.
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

// The setters and clearDualList take their own non-recursive locks, so none may be held here.
// Values are stored one after another: a thread reading meanwhile can see old and new ones mixed.
// The switch values repeat the initialisers in the class, so a changed default has to be changed
// in both places.
void VanyxSDKConfig::resetForTesting() {
  setOwnAppKeys(defaultOwnAppKeys());
  setConsumerAppKeys(defaultConsumerAppKeys());
  setDomesticAppKeys({});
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
