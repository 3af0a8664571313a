/*
 * Chooses the process's keychain and implements the one that keeps secrets in files. The choice
 * lives in one locked record: an installed keychain comes first, otherwise one is built from the
 * settings on first request and reused. The file keychain reads an existing secret or creates one,
 * using link() to settle races between processes.
 */
#include "platform/system/keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/atomic_file.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/safe_id.h"
#include "foundation/sdk_paths.h"
#include "platform/system/secret_service_keychain.h"

namespace vanyx {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<VanyxKeychain> keychain;  // the host's
  std::shared_ptr<VanyxKeychain> shipped;   // made from the settings
  VanyxKeychainSettings settings;
};

Installed& installed() {
  static NeverDestroyed<Installed> i;
  return *i;
}

// Has three results: none when the file cannot be read, empty bytes when its length is wrong, and
// otherwise the full secret. Callers must tell the first two apart.
std::optional<Bytes> readSecret(const std::filesystem::path& path) {
  auto data = vanyxsdk_readFile(path);
  if (!data) return std::nullopt;
  if (data->size() != VanyxKeychain::kSecretLength) {
    VANYX_LOGE(kVanyxKeychainLogModule, "the secret file {} has the wrong length", path.filename().string());
    return Bytes();
  }
  return data;
}

// The mode is set on every call, so a directory that already existed with wider access is narrowed
// too.
bool makePrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  // Only the owner may list or enter the key directory.
  return ::chmod(dir.c_str(), 0700) == 0;
}

}  // namespace

std::shared_ptr<VanyxKeychain> VanyxKeychain::shared() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  if (i.keychain) return i.keychain;
  // Built under the lock, so threads asking at once share one instance; a constructor called here
  // must not call shared(), which would lock the mutex again.
  if (!i.shipped) {
    if (i.settings.store == VanyxKeychainStore::secretService) {
      i.shipped = std::make_shared<VanyxSecretServiceKeychain>(i.settings.fallback);
    } else {
      i.shipped = std::make_shared<VanyxFileKeychain>();
    }
  }
  return i.shipped;
}

void vanyxsdk_setKeychainSettings(const VanyxKeychainSettings& settings) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.settings = settings;
  // Dropping the instance makes the next shared() build one from the new settings. Holders of the
  // old pointer keep the old keychain.
  i.shipped.reset();
}

VanyxKeychainSettings vanyxsdk_keychainSettings() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  return i.settings;
}

void VanyxKeychain::install(std::shared_ptr<VanyxKeychain> keychain) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.keychain = std::move(keychain);
}

std::optional<Bytes> VanyxFileKeychain::storedSecret(std::string_view name) {
  if (!vanyxsdk_isSafeId(name)) return std::nullopt;
  auto stored = readSecret(VanyxSDKPaths::keyDirectory() / std::string(name));
  // Folds a file of the wrong length into the same answer as no file.
  if (!stored || stored->size() != kSecretLength) return std::nullopt;
  return stored;
}

void VanyxFileKeychain::remove(std::string_view name) {
  if (!vanyxsdk_isSafeId(name)) return;
  const std::filesystem::path path = VanyxSDKPaths::keyDirectory() / std::string(name);
  ::unlink(path.c_str());
}

Bytes VanyxFileKeychain::secret(std::string_view name) {
  if (!vanyxsdk_isSafeId(name)) return {};
  const std::filesystem::path dir = VanyxSDKPaths::keyDirectory();
  const std::filesystem::path path = dir / std::string(name);
  // Empty bytes also count as existing here, so a file of the wrong length yields an empty secret
  // and is not replaced by a new one.
  if (auto existing = readSecret(path)) return *existing;
  if (!makePrivateDirectory(dir)) {
    VANYX_LOGE(kVanyxKeychainLogModule, "the key directory cannot be created");
    return {};
  }
  // Written whole under a temporary name (mode 0600), then linked to its name: link() never replaces a
  // secret that another process stored first, and then that one is used.
  const Bytes fresh = vanyxsdk_randomBytes(kSecretLength);
  // The temporary file sits beside the final one because link() cannot cross file systems; the
  // random suffix keeps concurrent writers apart.
  auto temporary = path;
  temporary += ".new-" + vanyxsdk_hexString(vanyxsdk_randomBytes(6));
  if (!vanyxsdk_writeFileAtomically(temporary, fresh)) {
    VANYX_LOGE(kVanyxKeychainLogModule, "a secret cannot be stored");
    return {};
  }
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
  // Saved at once, since the unlink below may overwrite errno.
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked) return fresh;
  if (linkError == EEXIST) {
    if (auto existing = readSecret(path)) return *existing;
  }
  VANYX_LOGE(kVanyxKeychainLogModule, "a secret cannot be stored");
  return {};
}

}  // namespace vanyx
