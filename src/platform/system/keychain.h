// VanyxKeychain: where the SDK keeps the secrets that seal its stored files (the session store key, the home
// file key and the keys of later caches). The shipped keychain keeps each secret in its own file of the
// key directory (VanyxSDKPaths::keyDirectory), apart from the data directory; a host that has a better
// place (a Secret Service keyring, a TPM) installs its own implementation before starting the SDK.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// The module name the keychain logs under.
inline constexpr std::string_view kVanyxKeychainLogModule = "VanyxKeychain";

class VanyxKeychain {
 public:
  // Length of a secret the keychain creates.
  static constexpr size_t kSecretLength = 32;

  virtual ~VanyxKeychain() = default;

  // The secret stored under `name`, created from the CSPRNG (kSecretLength bytes) on first use and the same
  // on every later call, also from another process. Empty when `name` is not a safe id or the secret can
  // be neither read nor stored: callers then store nothing and read nothing back.
  virtual Bytes secret(std::string_view name) = 0;

  // The keychain in use: the one the host installed, else the shipped file keychain.
  static std::shared_ptr<VanyxKeychain> shared();
  // Installs the host's keychain; null puts the shipped file keychain back.
  static void install(std::shared_ptr<VanyxKeychain> keychain);
};

// The shipped keychain: secret `name` is the file `name` in the key directory, mode 0600 in a 0700 folder.
// A new secret is written under a temporary name and linked into place, so two processes starting at once
// agree on one secret and no reader ever sees half of one. A file of the wrong length is never used.
class VanyxFileKeychain : public VanyxKeychain {
 public:
  Bytes secret(std::string_view name) override;
};

}  // namespace vanyx
