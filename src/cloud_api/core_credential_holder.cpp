#include "cloud_api/core_credential_holder.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxCoreCredentialHolder& VanyxCoreCredentialHolder::sharedInstance() {
  static NeverDestroyed<VanyxCoreCredentialHolder> holder;
  return *holder;
}

std::string VanyxCoreCredentialHolder::appKey() const {
  std::lock_guard lock(mutex_);
  return appKey_;
}

std::string VanyxCoreCredentialHolder::appSecret() const {
  std::lock_guard lock(mutex_);
  return appSecret_;
}

std::string VanyxCoreCredentialHolder::bundleId() const {
  std::lock_guard lock(mutex_);
  return record_.bundleId;
}

std::string VanyxCoreCredentialHolder::zigbeeActiveKey() const {
  std::lock_guard lock(mutex_);
  return record_.zigbeeActiveKey;
}

std::string VanyxCoreCredentialHolder::broadcastKey() const {
  std::lock_guard lock(mutex_);
  return record_.broadcastKey;
}

std::string VanyxCoreCredentialHolder::sendKey() const {
  std::lock_guard lock(mutex_);
  return record_.sendKey;
}

bool VanyxCoreCredentialHolder::isLoaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

Bytes VanyxCoreCredentialHolder::imageSecret() const {
  std::lock_guard lock(mutex_);
  return record_.imageSecret;
}

void VanyxCoreCredentialHolder::setCredentials(std::string appKey, std::string appSecret,
                                               VanyxCoreCredentialRecord record) {
  std::lock_guard lock(mutex_);
  appKey_ = std::move(appKey);
  appSecret_ = std::move(appSecret);
  record_ = std::move(record);
  loaded_ = true;
}

void VanyxCoreCredentialHolder::clear() {
  std::lock_guard lock(mutex_);
  appKey_.clear();
  appSecret_.clear();
  record_ = {};
  loaded_ = false;
}

}  // namespace vanyx
