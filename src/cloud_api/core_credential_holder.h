// VanyxCoreCredentialHolder: the signing core's process-wide holder of the credentials the SDK was started
// with and of what the credential image gave (the image secret and the three LAN keys).
#pragma once

#include <mutex>
#include <string>

#include "cloud_api/core_credential_image.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxCoreCredentialHolder {
 public:
  static VanyxCoreCredentialHolder& sharedInstance();

  // Every accessor answers a copy; empty until VanyxSmartCore has loaded the credentials.
  std::string appKey() const;
  std::string appSecret() const;
  std::string bundleId() const;
  // The LAN keys the LAN service hands to its socket channel at sign-in.
  std::string zigbeeActiveKey() const;
  std::string broadcastKey() const;
  std::string sendKey() const;
  bool isLoaded() const;

  // Replaces everything (VanyxSmartCore at start-up; tests).
  void setCredentials(std::string appKey, std::string appSecret, VanyxCoreCredentialRecord record);
  void clear();

 private:
  friend class VanyxSmartCore;
  friend class NeverDestroyed<VanyxCoreCredentialHolder>;
  VanyxCoreCredentialHolder() = default;
  Bytes imageSecret() const;

  mutable std::mutex mutex_;
  std::string appKey_;
  std::string appSecret_;
  VanyxCoreCredentialRecord record_;
  bool loaded_ = false;
};

}  // namespace vanyx
