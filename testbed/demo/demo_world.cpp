#include "testbed/demo/demo_world.h"

#include <fstream>
#include <stdexcept>

#include "foundation/atomic_file.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "sdk/config_loader.h"
#include "sdk/resource_locator.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_users.h"
#include "testbed/pki/test_pki.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kDemoEmail = "demo@vanyx.example";
constexpr const char* kDemoCountry = "49";

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TestCloud::Options cloudOptions() {
  TestCloud::Options options;
  options.hostName = std::string(SdkFixture::kCloudHost);
  options.appKey = std::string(SdkFixture::kAppKey);
  options.appSecret = std::string(SdkFixture::kAppSecret);
  options.bundleId = std::string(SdkFixture::kBundleId);
  options.keepAliveTimeout = std::chrono::seconds(30);
  return options;
}

}  // namespace

struct DemoWorld::Peers {
  TestCloud cloud{cloudOptions()};
  WorldUsers users{cloud};
};

DemoWorld::DemoWorld(const std::filesystem::path& directory) : peers_(std::make_unique<Peers>()) {
  if (peers_->cloud.port() == 0) throw std::runtime_error("the test cloud cannot listen on 127.0.0.1");

  // A fresh password per run: the world lives only as long as this process.
  const std::string password = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  WorldUsers::User user;
  user.countryCode = kDemoCountry;
  user.email = kDemoEmail;
  user.password = password;
  user.uid = "demo-user-1";
  peers_->users.addUser(user);

  const auto resources = directory / "host";
  auto image = vanyxsdk_readFile(peers_->cloud.credentialImagePath());
  if (!image) throw std::runtime_error("the test cloud's credential image cannot be read");
  writeBytes(resources / kVanyxCryptionBundle / "v_s.bmp", std::string(image->begin(), image->end()));
  const auto table = SdkFixture::regionTable("https://" + peers_->cloud.apiHost(),
                                             std::string(SdkFixture::kDefaultMqttHost));
  Bytes custom = VanyxConfigLoader::encryptCustomConfig(table, SdkFixture::kAppKey, SdkFixture::kAppSecret);
  writeBytes(resources / VanyxConfigLoader::kCustomFileName, std::string(custom.begin(), custom.end()));

  settings_ = {
      {"VANYX_DEMO_APP_KEY", std::string(SdkFixture::kAppKey)},
      {"VANYX_APP_SECRET", std::string(SdkFixture::kAppSecret)},
      {"VANYX_DEMO_BUNDLE_ID", std::string(SdkFixture::kBundleId)},
      {"VANYX_DEMO_RESOURCES", resources.string()},
      {"VANYX_DEMO_CA", TestPki::shared().caCertPath()},
      {"VANYX_DEMO_CLOUD_HOST", std::string(SdkFixture::kCloudHost)},
      {"VANYX_DEMO_COUNTRY", kDemoCountry},
      {"VANYX_DEMO_EMAIL", kDemoEmail},
      {"VANYX_DEMO_PASSWORD", password},
  };
}

DemoWorld::~DemoWorld() = default;

void DemoWorld::writeSettings(const std::filesystem::path& file) const {
  std::string text;
  for (const auto& [name, value] : settings_) text += name + "='" + value + "'\n";
  writeBytes(file, text);
}

}  // namespace vanyx::testbed
