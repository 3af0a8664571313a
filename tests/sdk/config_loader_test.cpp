#include "sdk/config_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/sdk_paths.h"
#include "foundation/value.h"
#include "sdk/env_config.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

class ConfigLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.removeRegionTable();  // the fixture's table points at its cloud; these tests write their own
    env().setAppKey(std::string(testbed::SdkFixture::kAppKey), std::string(testbed::SdkFixture::kAppSecret));
  }
  static VanyxEnvConfig& env() { return VanyxEnvConfig::sharedInstance(); }
  void writeCustom(const Bytes& file) {
    std::ofstream(fixture.hostResourceDir() / VanyxConfigLoader::kCustomFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  VanyxConfigSource load() {
    return VanyxConfigLoader::loadConfigFrom(fixture.hostResourceDir().string(),
                                             VanyxSDKPaths::resourceDirectory().string());
  }

  testbed::SdkFixture fixture;
};

// Every host of the shipped table lies in the reserved ".example" domain.
void expectExampleHosts(const Value& node) {
  if (node.is_object() || node.is_array()) {
    for (const auto& child : node) expectExampleHosts(child);
  } else if (node.is_string()) {
    auto text = node.get<std::string>();
    if (text.find('.') == std::string::npos) return;  // region codes
    auto host = text.substr(text.find("://") == std::string::npos ? 0 : text.find("://") + 3);
    host = host.substr(0, host.find('/'));
    EXPECT_TRUE(host.ends_with(".example")) << text;
  }
}

TEST_F(ConfigLoaderTest, BuiltInTableServesEveryEnvironmentFromExampleHosts) {
  ASSERT_EQ(load(), VanyxConfigSource::BuiltIn);
  expectExampleHosts(env().regionTable());
  for (auto e : {VanyxEnvRelease, VanyxEnvPreview, VanyxEnvDaily}) {
    env().setEnv(e);
    auto domain = env().regionDomain();
    EXPECT_FALSE(domain.mobileApiUrl.empty()) << vanyxsdk_envName(e);
    EXPECT_FALSE(domain.mqttHost().empty());
    EXPECT_EQ(domain.regionCode, env().regionCode());
  }
  env().setRegionCode("US");
  EXPECT_EQ(env().regionDomain().regionCode, "US");
  env().setRegionCode("XX");
  EXPECT_TRUE(env().regionDomain().empty());
}

TEST_F(ConfigLoaderTest, CustomFileWinsOverTheBuiltInTable) {
  fixture.installRegionTable(testbed::SdkFixture::regionTable("https://127.0.0.1:4443", "127.0.0.1"));
  ASSERT_EQ(load(), VanyxConfigSource::Custom);
  EXPECT_EQ(env().regionDomain().mobileApiUrl, "https://127.0.0.1:4443");
  EXPECT_EQ(env().regionCode(), testbed::SdkFixture::kRegion);
}

TEST_F(ConfigLoaderTest, DamagedCustomFileFallsBackToTheBuiltInTable) {
  const std::string key(testbed::SdkFixture::kAppKey), secret(testbed::SdkFixture::kAppSecret);
  const Value good = testbed::SdkFixture::regionTable("https://127.0.0.1:4443", "127.0.0.1");
  Bytes sealed = VanyxConfigLoader::encryptCustomConfig(good, key, secret);
  auto flipped = [&](size_t at) {
    Bytes b = sealed;
    b[at] ^= 0x01;
    return b;
  };
  Value wrongVersion = good;
  wrongVersion["version"] = 2;
  Value noRegions = {{"version", 1}, {"release", {{"regions", Value::object()}}}};
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"truncated", Bytes(sealed.begin(), sealed.begin() + 20)},
      {"header", flipped(0)},
      {"ciphertext", flipped(sealed.size() / 2)},
      {"tag", flipped(sealed.size() - 1)},
      {"other secret", VanyxConfigLoader::encryptCustomConfig(good, key, "anothersecret")},
      {"other app key", VanyxConfigLoader::encryptCustomConfig(good, "anotherkey", secret)},
      {"not a table", VanyxConfigLoader::encryptCustomConfig(Value("text"), key, secret)},
      {"wrong version", VanyxConfigLoader::encryptCustomConfig(wrongVersion, key, secret)},
      {"no regions", VanyxConfigLoader::encryptCustomConfig(noRegions, key, secret)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxError error;
    EXPECT_FALSE(VanyxConfigLoader::decryptCustomConfig(c.file, key, secret, &error));
    EXPECT_FALSE(error.message.empty());
    writeCustom(c.file);
    env().setRegionTable(nullptr);
    EXPECT_EQ(load(), VanyxConfigSource::BuiltIn);
    EXPECT_TRUE(env().regionDomain().mobileApiUrl.ends_with(".example"));
  }
}

TEST_F(ConfigLoaderTest, NoTableAnywhereLeavesTheTableUnset) {
  testbed::TempDir empty;
  EXPECT_EQ(VanyxConfigLoader::loadConfigFrom(empty.path().string(), empty.path().string()), VanyxConfigSource::None);
  EXPECT_TRUE(env().regionTable().is_null());
  std::ofstream(empty.path() / VanyxConfigLoader::kBuiltInFileName) << "{\"version\": 1, \"release\": ";
  EXPECT_EQ(VanyxConfigLoader::loadConfigFrom("", empty.path().string()), VanyxConfigSource::None);
}

}  // namespace
}  // namespace vanyx
