/*
 * Checks that a named secret is created on first request, kept in a private file and returned
 * unchanged later, and that an installed keychain replaces the file-based one. The fixture points
 * the key directory into a temporary directory and undoes both global settings afterwards, so
 * tests do not affect each other.
 */
#include "platform/system/keychain.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "foundation/sdk_paths.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  // The "keys" directory is not created here: the keychain does that on demand, so tests can check
  // its mode or its absence.
  KeychainTest() { VanyxSDKPaths::setKeyDirectory(dir_.path() / "keys"); }
  ~KeychainTest() override {
    VanyxSDKPaths::setKeyDirectory({});
    VanyxKeychain::install(nullptr);
  }
  // Keeps only the permission bits. A path that cannot be read gives 0, which fails the comparison
  // with 0700 or 0600.
  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  testbed::TempDir dir_{"vanyx-keychain"};
};

TEST_F(KeychainTest, ASecretIsCreatedOnceKeptPrivateAndTheSameLater) {
  auto keychain = VanyxKeychain::shared();
  const Bytes first = keychain->secret("homeCacheKey");
  ASSERT_EQ(first.size(), VanyxKeychain::kSecretLength);
  EXPECT_EQ(keychain->secret("homeCacheKey"), first);
  EXPECT_EQ(VanyxFileKeychain().secret("homeCacheKey"), first);  // as another process would read it
  EXPECT_NE(keychain->secret("sessionStoreKey"), first);
  EXPECT_EQ(modeOf(dir_.path() / "keys"), 0700u);
  EXPECT_EQ(modeOf(dir_.path() / "keys" / "homeCacheKey"), 0600u);
  // No temporary file is left beside the secrets.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path() / "keys")) ++files;
  EXPECT_EQ(files, 2u);
  // Another key directory holds other secrets.
  VanyxSDKPaths::setKeyDirectory(dir_.path() / "other");
  // The same keychain object is asked again, so it must follow the directory now set instead of
  // answering from an earlier result.
  EXPECT_NE(keychain->secret("homeCacheKey"), first);
}

TEST_F(KeychainTest, UnsafeNamesAndDamagedSecretsGiveNoSecret) {
  auto keychain = VanyxKeychain::shared();
  for (const char* name : {"", "../escape", "a/b", "#", "+"}) EXPECT_TRUE(keychain->secret(name).empty()) << name;
  // Nine bytes are not a full secret, and the result must be empty rather than a short key.
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(dir_.path() / "keys" / "short", std::string_view("too short")));
  EXPECT_TRUE(keychain->secret("short").empty());
}

TEST_F(KeychainTest, AnInstalledKeychainIsUsedInstead) {
  struct HostKeychain : VanyxKeychain {
    Bytes secret(std::string_view) override { return Bytes(32, 0x5A); }
  };
  VanyxKeychain::install(std::make_shared<HostKeychain>());
  EXPECT_EQ(VanyxKeychain::shared()->secret("homeCacheKey"), Bytes(32, 0x5A));
  // No directory means that the file-based keychain was never asked to create a secret.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "keys"));
  VanyxKeychain::install(nullptr);
  EXPECT_EQ(VanyxKeychain::shared()->secret("homeCacheKey").size(), VanyxKeychain::kSecretLength);
}

}  // namespace
}  // namespace vanyx
