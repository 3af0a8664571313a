// The keyring keychain against the real gnome-keyring-daemon on a private session bus: secrets made in the
// keyring (read back independently with secret-tool, and by a second process), a file secret moving into the
// keyring so that a stored session still opens, a locked keyring, and no Secret Service at all, each with
// both fallbacks. No secret appears in a log line.
#include "platform/system/secret_service_keychain.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "account/user_session_store.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_paths.h"
#include "testbed/dbus/keyring_daemon.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

constexpr const char* kChildBus = "VANYX_KEYCHAIN_CHILD_BUS";
constexpr const char* kChildKeys = "VANYX_KEYCHAIN_CHILD_KEYS";
constexpr const char* kChildName = "VANYX_KEYCHAIN_CHILD_NAME";
constexpr const char* kChildFallback = "VANYX_KEYCHAIN_CHILD_FALLBACK";
constexpr const char* kChildOut = "VANYX_KEYCHAIN_CHILD_OUT";

// Every log line while it lives.
class KeychainLogLines {
 public:
  KeychainLogLines() {
    VanyxLogSettings::setForwardingEnabled(true);
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartLogNotification), [this](const Notification& n) {
          if (!n.userInfo.is_object() || !n.userInfo.contains("message")) return;
          std::lock_guard lock(mutex_);
          lines_.push_back(n.userInfo["message"].get<std::string>());
        });
  }
  ~KeychainLogLines() { VanyxLogSettings::setForwardingEnabled(false); }
  bool anyContains(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  ObserverToken token_;
};

// What a second process of the SDK answers for one secret: "<hex> <state>".
std::string secretInSecondProcess(const std::string& bus, const std::filesystem::path& keys, const std::string& name,
                                  const std::string& fallback, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / ("child-" + name);
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kChildBus, bus.c_str(), 1);
    setenv(kChildKeys, keys.c_str(), 1);
    setenv(kChildName, name.c_str(), 1);
    setenv(kChildFallback, fallback.c_str(), 1);
    setenv(kChildOut, out.c_str(), 1);
    execl("/proc/self/exe", "keychain-child", "--gtest_filter=SecretServiceKeychainChild.*",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

const char* stateName(VanyxSecretServiceKeychain::State state) {
  switch (state) {
    case VanyxSecretServiceKeychain::State::available:
      return "available";
    case VanyxSecretServiceKeychain::State::locked:
      return "locked";
    case VanyxSecretServiceKeychain::State::absent:
      return "absent";
    default:
      return "unknown";
  }
}

// The second process: runs only when a test started this program for it.
TEST(SecretServiceKeychainChild, TellsOneSecret) {
  if (getenv(kChildOut) == nullptr) GTEST_SKIP() << "the second process of the keychain tests";
  setenv("DBUS_SESSION_BUS_ADDRESS", getenv(kChildBus), 1);
  VanyxSDKPaths::setKeyDirectory(getenv(kChildKeys));
  VanyxSecretServiceKeychain keychain(std::string(getenv(kChildFallback)) == "file" ? VanyxKeychainFallback::fileKeychain
                                                                                   : VanyxKeychainFallback::none);
  const Bytes secret = keychain.secret(getenv(kChildName));
  std::ofstream(getenv(kChildOut)) << vanyxsdk_hexString(secret) << " " << stateName(keychain.state());
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring().running()) << "gnome-keyring (scripts/deps.sh) is the test's Secret Service";
    // libsecret finds the Secret Service on the session bus of the process.
    setenv("DBUS_SESSION_BUS_ADDRESS", keyring().address().c_str(), 1);
    VanyxSDKPaths::setKeyDirectory(keys());
    VanyxSDKPaths::setDataDirectory(dir.path() / "data");
  }
  void TearDown() override {
    vanyxsdk_setKeychainSettings({});
    VanyxSDKPaths::setKeyDirectory({});
    VanyxSDKPaths::setDataDirectory({});
  }
  // One keyring for the program: libsecret keeps its connection to the Secret Service for the process. The
  // test programs leave through quick_exit, which still ends the daemon and removes its folder.
  static testbed::KeyringDaemon& keyring() {
    static testbed::KeyringDaemon* daemon = nullptr;
    if (daemon == nullptr) {
      daemon = new testbed::KeyringDaemon();
      std::at_quick_exit([] { delete daemon; });
    }
    return *daemon;
  }
  std::filesystem::path keys() const { return dir.path() / "keys"; }
  std::optional<std::string> inKeyring(const std::string& name) {
    return keyring().lookup({"keydir", keys().string(), "name", name});
  }

  testbed::TempDir dir{"vanyx-keyring-test"};
  KeychainLogLines logs;
};

TEST_F(SecretServiceKeychainTest, SecretsAreMadeInTheKeyringAndTheSameInASecondProcess) {
  VanyxSecretServiceKeychain keychain(VanyxKeychainFallback::none);
  const Bytes first = keychain.secret("homeCacheKey");
  ASSERT_EQ(first.size(), VanyxKeychain::kSecretLength);
  EXPECT_EQ(keychain.state(), VanyxSecretServiceKeychain::State::available);
  EXPECT_EQ(keychain.secret("homeCacheKey"), first);
  EXPECT_NE(keychain.secret("sessionStoreKey"), first);
  EXPECT_FALSE(std::filesystem::exists(keys() / "homeCacheKey"));
  EXPECT_EQ(inKeyring("homeCacheKey"), vanyxsdk_hexString(first));
  // Another key directory is another host: it does not share the secret.
  EXPECT_EQ(keyring().lookup({"keydir", (dir.path() / "other").string(), "name", "homeCacheKey"}), std::nullopt);

  EXPECT_EQ(secretInSecondProcess(keyring().address(), keys(), "homeCacheKey", "none", dir.path()),
            vanyxsdk_hexString(first) + " available");
  // A name that is not a safe id never reaches the keyring.
  EXPECT_TRUE(keychain.secret("../homeCacheKey").empty());
  EXPECT_FALSE(logs.anyContains(vanyxsdk_hexString(first)));
}

TEST_F(SecretServiceKeychainTest, AFileSecretMovesIntoTheKeyringAndTheStoredSessionStillOpens) {
  VanyxSmartUserRecord record;
  record.uid = "eu1700000000abcd";
  record.sid = "session-id-4411";
  record.email = "user@example.com";
  ASSERT_TRUE(VanyxUserSessionStore::save(record));  // sealed with the file keychain's secret
  const auto fileSecret = VanyxFileKeychain::storedSecret(VanyxUserSessionStore::kStoreKeySecret);
  ASSERT_TRUE(fileSecret);

  vanyxsdk_setKeychainSettings({VanyxKeychainStore::secretService, VanyxKeychainFallback::none});
  auto shared = std::dynamic_pointer_cast<VanyxSecretServiceKeychain>(VanyxKeychain::shared());
  ASSERT_NE(shared, nullptr);
  VanyxError error;
  auto opened = VanyxUserSessionStore::load(&error);
  ASSERT_TRUE(opened) << error.message;
  EXPECT_EQ(*opened, record);
  EXPECT_FALSE(std::filesystem::exists(keys() / std::string(VanyxUserSessionStore::kStoreKeySecret)));
  EXPECT_EQ(inKeyring(std::string(VanyxUserSessionStore::kStoreKeySecret)), vanyxsdk_hexString(*fileSecret));
  EXPECT_TRUE(VanyxUserSessionStore::load().has_value());
  EXPECT_FALSE(logs.anyContains(vanyxsdk_hexString(*fileSecret)));
}

TEST_F(SecretServiceKeychainTest, ALockedKeyringNeverGetsASecondSecretAndFallsBackAsSet) {
  VanyxSecretServiceKeychain none(VanyxKeychainFallback::none);
  VanyxSecretServiceKeychain file(VanyxKeychainFallback::fileKeychain);
  const Bytes stored = none.secret("sceneCacheKey");
  ASSERT_EQ(stored.size(), VanyxKeychain::kSecretLength);
  ASSERT_TRUE(keyring().lockDefault());

  // The secret exists but is locked away: no keychain makes another, whatever its fallback.
  EXPECT_TRUE(none.secret("sceneCacheKey").empty());
  EXPECT_EQ(none.state(), VanyxSecretServiceKeychain::State::locked);
  EXPECT_TRUE(file.secret("sceneCacheKey").empty());
  EXPECT_FALSE(std::filesystem::exists(keys() / "sceneCacheKey"));
  // A new secret: the file keychain takes it, or there is none.
  EXPECT_TRUE(none.secret("bleLocalKey").empty());
  const Bytes inFile = file.secret("bleLocalKey");
  EXPECT_EQ(inFile.size(), VanyxKeychain::kSecretLength);
  EXPECT_EQ(VanyxFileKeychain::storedSecret("bleLocalKey"), inFile);

  // Unlocked again, the stored secret is back and the file secret moves over.
  ASSERT_TRUE(keyring().unlockDefault());
  EXPECT_EQ(none.secret("sceneCacheKey"), stored);
  EXPECT_EQ(none.secret("bleLocalKey"), inFile);
  EXPECT_FALSE(std::filesystem::exists(keys() / "bleLocalKey"));
}

TEST_F(SecretServiceKeychainTest, WithoutASecretServiceTheFallbackDecides) {
  testbed::PrivateBus empty;
  EXPECT_EQ(secretInSecondProcess(empty.address(), keys(), "homeCacheKey", "none", dir.path()), " absent");
  const std::string viaFile = secretInSecondProcess(empty.address(), keys(), "homeCacheKey", "file", dir.path());
  const auto fileSecret = VanyxFileKeychain::storedSecret("homeCacheKey");
  ASSERT_TRUE(fileSecret);
  EXPECT_EQ(viaFile, vanyxsdk_hexString(*fileSecret) + " absent");
}

}  // namespace
}  // namespace vanyx
