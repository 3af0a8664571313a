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

namespace vanyx {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<VanyxKeychain> keychain;
};

Installed& installed() {
  static NeverDestroyed<Installed> i;
  return *i;
}

std::optional<Bytes> readSecret(const std::filesystem::path& path) {
  auto data = vanyxsdk_readFile(path);
  if (!data) return std::nullopt;
  if (data->size() != VanyxKeychain::kSecretLength) {
    VANYX_LOGE(kVanyxKeychainLogModule, "the secret file {} has the wrong length", path.filename().string());
    return Bytes();
  }
  return data;
}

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
  if (!i.keychain) i.keychain = std::make_shared<VanyxFileKeychain>();
  return i.keychain;
}

void VanyxKeychain::install(std::shared_ptr<VanyxKeychain> keychain) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.keychain = std::move(keychain);
}

Bytes VanyxFileKeychain::secret(std::string_view name) {
  if (!vanyxsdk_isSafeId(name)) return {};
  const std::filesystem::path dir = VanyxSDKPaths::keyDirectory();
  const std::filesystem::path path = dir / std::string(name);
  if (auto existing = readSecret(path)) return *existing;
  if (!makePrivateDirectory(dir)) {
    VANYX_LOGE(kVanyxKeychainLogModule, "the key directory cannot be created");
    return {};
  }
  // Written whole under a temporary name (mode 0600), then linked to its name: link() never replaces a
  // secret that another process stored first, and then that one is used.
  const Bytes fresh = vanyxsdk_randomBytes(kSecretLength);
  auto temporary = path;
  temporary += ".new-" + vanyxsdk_hexString(vanyxsdk_randomBytes(6));
  if (!vanyxsdk_writeFileAtomically(temporary, fresh)) {
    VANYX_LOGE(kVanyxKeychainLogModule, "a secret cannot be stored");
    return {};
  }
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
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
