#include "platform/system/secret_service_keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <cctype>
#include <optional>
#include <string>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/safe_id.h"
#include "foundation/sdk_paths.h"

namespace vanyx {
namespace {

const SecretSchema* vanyxSchema() {
  static const SecretSchema schema = {
      "com.vanyx.sdk.Secret",
      SECRET_SCHEMA_NONE,
      {{"keydir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The secret's text in the keyring: its bytes in hex, which every keyring tool shows and copies intact.
constexpr const char* kContentType = "text/plain";

// The secret a keyring item's text spells: exactly two hex digits for each of its bytes.
std::optional<Bytes> secretFromText(std::string_view text) {
  if (text.size() != 2 * VanyxKeychain::kSecretLength) return std::nullopt;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return vanyxsdk_dataFromHexString(text);
}

enum class Found { secret, none, locked, unreachable };

struct Lookup {
  Found found = Found::none;
  Bytes secret;
};

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& keyDirectory, const std::string& name)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("keydir"), g_strdup(keyDirectory.c_str()));
    g_hash_table_insert(table, g_strdup("name"), g_strdup(name.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// The reason of a failed call, for the log (never a secret: libsecret's messages name objects and errors).
std::string reason(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Whether a failure means the service itself is gone (then the next use connects again).
bool serviceGone(const GError* error) { return error != nullptr && error->domain == G_DBUS_ERROR; }

Lookup search(SecretService* service, const Attributes& attributes) {
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      service, vanyxSchema(), attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
  if (error != nullptr) {
    const bool gone = serviceGone(error);
    VANYX_LOGW(kVanyxKeychainLogModule, "the keyring cannot be searched: {}", reason(error));
    if (gone) secret_service_disconnect();
    return {Found::unreachable, {}};
  }
  Lookup lookup;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      if (lookup.found == Found::none) lookup.found = Found::locked;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    auto bytes = secretFromText(std::string_view(text, length));
    secret_value_unref(value);
    if (bytes && bytes->size() == VanyxKeychain::kSecretLength) {
      lookup = {Found::secret, *bytes};
      break;
    }
    VANYX_LOGE(kVanyxKeychainLogModule, "a keyring item of the SDK holds no usable secret");
  }
  g_list_free_full(items, g_object_unref);
  return lookup;
}

// Serialises the making of a secret between the processes of one key directory: the keyring has no
// "store unless present", so each maker looks again under this lock before it stores.
class MakerLock {
 public:
  explicit MakerLock(const std::filesystem::path& keyDirectory) {
    std::error_code ec;
    std::filesystem::create_directories(keyDirectory, ec);
    ::chmod(keyDirectory.c_str(), 0700);
    fd_ = ::open((keyDirectory / ".keyring.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~MakerLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  int fd_ = -1;
};

}  // namespace

VanyxSecretServiceKeychain::VanyxSecretServiceKeychain(VanyxKeychainFallback fallback) : fallback_(fallback) {}

Bytes VanyxSecretServiceKeychain::secret(std::string_view name) {
  if (!vanyxsdk_isSafeId(name)) return {};
  std::lock_guard lock(mutex_);
  const std::filesystem::path keyDirectory = VanyxSDKPaths::keyDirectory();
  const Attributes attributes(keyDirectory.string(), std::string(name));

  auto fallBack = [&](State state) -> Bytes {
    state_ = state;
    if (fallback_ == VanyxKeychainFallback::fileKeychain) return VanyxFileKeychain().secret(name);
    return {};
  };

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    VANYX_LOGW(kVanyxKeychainLogModule, "no Secret Service on the session bus: {}", reason(error));
    secret_service_disconnect();
    return fallBack(State::absent);
  }
  struct Release {
    SecretService* s;
    ~Release() { g_object_unref(s); }
  } release{service};

  Lookup lookup = search(service, attributes);
  if (lookup.found == Found::secret) {
    state_ = State::available;
    return lookup.secret;
  }
  if (lookup.found == Found::locked) {
    // The secret exists, locked away: another one would make everything sealed with it unreadable.
    state_ = State::locked;
    VANYX_LOGW(kVanyxKeychainLogModule, "the keyring holding secret {} is locked", std::string(name));
    return {};
  }
  if (lookup.found == Found::unreachable) return fallBack(State::absent);

  MakerLock maker(keyDirectory);
  lookup = search(service, attributes);
  if (lookup.found == Found::secret) {
    state_ = State::available;
    return lookup.secret;
  }
  if (lookup.found != Found::none) return fallBack(lookup.found == Found::locked ? State::locked : State::absent);

  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) {
    VANYX_LOGW(kVanyxKeychainLogModule, "the keyring has no default collection{}", error ? ": " + reason(error) : "");
    return fallBack(State::absent);
  }
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) {
    VANYX_LOGW(kVanyxKeychainLogModule, "the keyring's default collection is locked");
    return fallBack(State::locked);
  }

  // A secret the file keychain kept moves over, so that what it sealed stays readable.
  std::optional<Bytes> moving = VanyxFileKeychain::storedSecret(name);
  const Bytes value = moving ? *moving : vanyxsdk_randomBytes(kSecretLength);
  const std::string text = vanyxsdk_hexString(value);
  SecretValue* secretValue = secret_value_new(text.c_str(), gssize(text.size()), kContentType);
  const std::string label = "Vanyx SDK secret " + std::string(name);
  const gboolean stored = secret_service_store_sync(service, vanyxSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), secretValue, nullptr, &error);
  secret_value_unref(secretValue);
  if (!stored) {
    VANYX_LOGE(kVanyxKeychainLogModule, "secret {} cannot be stored in the keyring: {}", std::string(name), reason(error));
    return fallBack(State::absent);
  }
  state_ = State::available;
  if (moving) {
    VanyxFileKeychain::remove(name);
    VANYX_LOGI(kVanyxKeychainLogModule, "secret {} moved from its file into the keyring", std::string(name));
  }
  return value;
}

}  // namespace vanyx
