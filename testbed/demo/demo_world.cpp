#include "testbed/demo/demo_world.h"

#include <fstream>
#include <stdexcept>

#include "foundation/atomic_file.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "sdk/config_loader.h"
#include "cloud_api/smart_core.h"
#include "sdk/resource_locator.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_users.h"
#include "testbed/pki/test_pki.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kDemoEmail = "demo@vanyx.example";
constexpr const char* kDemoCountry = "49";
// The broker's name as the demo user's domain record gives it. "localhost" resolves to loopback on every
// machine, so the example needs no resolver setting for it; the broker's certificate is issued for it.
constexpr const char* kDemoMqttHost = "localhost";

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

testbed::BrokerOptions brokerOptions() {
  testbed::BrokerOptions options;
  options.hostName = kDemoMqttHost;
  return options;
}

}  // namespace

struct DemoWorld::Peers {
  TestCloud cloud{cloudOptions()};
  WorldUsers users{cloud};
  TestBroker broker{brokerOptions()};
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
  user.domain = WorldUsers::domainFor(peers_->cloud, kDemoMqttHost, "EU");
  peers_->users.addUser(user);
  // Like the real cloud, the world lets each new session's MQTT credentials into the broker before it
  // answers the sign-in.
  peers_->users.setSessionListener([peers = peers_.get()](const WorldUsers::User& signedIn, const std::string& sid) {
    const std::string appKey(SdkFixture::kAppKey), appSecret(SdkFixture::kAppSecret);
    peers->broker.addUsers(
        {{VanyxSmartCore::mqttUserNameWithAccessId(appKey, appSecret, signedIn.ecode, signedIn.partnerIdentity, sid),
          VanyxSmartCore::mqttPasswordWithAccessId(appKey, appSecret, signedIn.ecode, signedIn.partnerIdentity,
                                                   sid)}});
  });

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
      {"VANYX_DEMO_MQTT_PORT", std::to_string(peers_->broker.port())},
  };
}

DemoWorld::~DemoWorld() = default;

void DemoWorld::writeSettings(const std::filesystem::path& file) const {
  std::string text;
  for (const auto& [name, value] : settings_) text += name + "='" + value + "'\n";
  writeBytes(file, text);
}

}  // namespace vanyx::testbed
