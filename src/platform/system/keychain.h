// VanyxKeychain: where the SDK keeps the secrets that seal its stored files (the session store key, the home
// file key and the keys of later caches). The shipped keychain keeps each secret in its own file of the
// key directory (VanyxSDKPaths::keyDirectory), apart from the data directory. A desktop host may ask for the
// Secret Service keyring instead (vanyxsdk_setKeychainSettings, see platform/system/secret_service_keychain.h);
// a host that has another place (a TPM) installs its own implementation before starting the SDK.
#pragma once

#include <memory>
#include <optional>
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

  // The keychain in use: the one the host installed, else the shipped one the keychain settings name.
  static std::shared_ptr<VanyxKeychain> shared();
  // Installs the host's keychain; null puts the shipped one back.
  static void install(std::shared_ptr<VanyxKeychain> keychain);
};

// The shipped keychain: secret `name` is the file `name` in the key directory, mode 0600 in a 0700 folder.
// A new secret is written under a temporary name and linked into place, so two processes starting at once
// agree on one secret and no reader ever sees half of one. A file of the wrong length is never used.
class VanyxFileKeychain : public VanyxKeychain {
 public:
  Bytes secret(std::string_view name) override;
  // The secret stored under `name`, without making one: none when there is no file (or it is unusable).
  static std::optional<Bytes> storedSecret(std::string_view name);
  // Removes the file of `name` (once its secret moved elsewhere).
  static void remove(std::string_view name);
};

// Where the shipped keychain keeps its secrets.
enum class VanyxKeychainStore {
  file,           // VanyxFileKeychain: headless hosts (the default)
  secretService,  // the Secret Service keyring on the session bus (a desktop's keyring)
};
// What the Secret Service keychain does when no keyring can take a secret (no Secret Service on the session
// bus, or its collection locked): use the file keychain, or keep no secret (the SDK then stores nothing).
enum class VanyxKeychainFallback { fileKeychain, none };

struct VanyxKeychainSettings {
  VanyxKeychainStore store = VanyxKeychainStore::file;
  VanyxKeychainFallback fallback = VanyxKeychainFallback::fileKeychain;
};
// Takes effect on the next VanyxKeychain::shared(); set it before starting the SDK.
void vanyxsdk_setKeychainSettings(const VanyxKeychainSettings& settings);
VanyxKeychainSettings vanyxsdk_keychainSettings();

}  // namespace vanyx
