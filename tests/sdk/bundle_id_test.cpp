#include "sdk/bundle_id.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/crypto/aes.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

TEST(BundleIdTest, SettlesTheIdentifierForWhereTheSdkRuns) {
  struct Case {
    std::string_view id;
    VanyxHostKind kind;
    std::string_view expected;
  } cases[] = {
      {"com.acme.home", VanyxHostKind::HostApp, "com.acme.home"},
      {"com.acme.home.Hoc", VanyxHostKind::HostApp, "com.acme.home"},
      {"com.acme.home.hoc", VanyxHostKind::HostApp, "com.acme.home.hoc"},
      {".Hoc", VanyxHostKind::HostApp, ".Hoc"},
      {"com.acme.home.widget", VanyxHostKind::AppExtension, "com.acme.home"},
      {"com.acme.home.watchkitapp.watchkitextension", VanyxHostKind::WatchExtension, "com.acme.home"},
      {"single", VanyxHostKind::AppExtension, "single"},
      {"a.b", VanyxHostKind::WatchExtension, "a.b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vanyxsdk_settleBundleId(c.id, c.kind), c.expected) << c.id;
  }
}

TEST(BundleIdTest, EncryptedConfigOverridesOnlyWithTheRightAppKey) {
  const std::string appKey = "appkey0123456789abcd";
  std::string id = "com.acme.override\n";
  auto file = vanyxsdk_aes128EncryptWithKeyData(Bytes(id.begin(), id.end()), Bytes(appKey.begin(), appKey.end()));
  ASSERT_TRUE(file);
  EXPECT_EQ(vanyxsdk_bundleIdFromConfig(*file, appKey), "com.acme.override");
  EXPECT_EQ(vanyxsdk_bundleIdFromConfig(*file, "anotherappkey0000000"), std::nullopt);
  EXPECT_EQ(vanyxsdk_bundleIdFromConfig(Bytes(5, 1), appKey), std::nullopt);

  testbed::TempDir dir;
  EXPECT_EQ(vanyxsdk_resolveBundleId("com.acme.home.Hoc", VanyxHostKind::HostApp, dir.path().string(), appKey),
            "com.acme.home");
  std::ofstream(dir.path() / kVanyxBundleConfigFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
  EXPECT_EQ(vanyxsdk_resolveBundleId("com.acme.home.Hoc", VanyxHostKind::HostApp, dir.path().string(), appKey),
            "com.acme.override");
  EXPECT_EQ(vanyxsdk_resolveBundleId("com.acme.home", VanyxHostKind::HostApp, dir.path().string(), "wrongkey"),
            "com.acme.home");
}

}  // namespace
}  // namespace vanyx
