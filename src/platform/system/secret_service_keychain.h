// VanyxSecretServiceKeychain: the SDK's secrets in the Secret Service keyring of the session bus (a desktop's
// gnome-keyring or KWallet), through libsecret. Each secret is one item of the default collection, found by
// the key directory it stands in for and its name, so two SDK hosts of one user keep apart as their files do.
//
// A secret still kept by the file keychain moves into the keyring on first use (the file is removed once
// the keyring holds it), so the sessions and homes sealed with it stay readable. When no keyring can be
// used (no Secret Service on the session bus, or the default collection locked) the keychain does what its
// fallback says: the file keychain, or no secret. A secret the keyring holds but has locked away is never
// replaced by another: then there is no secret until the keyring is unlocked. The keychain never prompts.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/system/keychain.h"

namespace vanyx {

class VanyxSecretServiceKeychain : public VanyxKeychain {
 public:
  // What the keychain found the last time it asked the keyring.
  enum class State { unknown, available, locked, absent };

  explicit VanyxSecretServiceKeychain(VanyxKeychainFallback fallback = VanyxKeychainFallback::fileKeychain);
  Bytes secret(std::string_view name) override;
  State state() const { return state_.load(); }

 private:
  VanyxKeychainFallback fallback_;
  std::mutex mutex_;
  std::atomic<State> state_{State::unknown};
};

}  // namespace vanyx
