#include "testbed/demo/demo_world.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "sdk/config_loader.h"
#include "cloud_api/smart_core.h"
#include "sdk/resource_locator.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_scenes.h"
#include "testbed/cloud/world_users.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"
#include "testbed/pki/test_pki.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kDemoEmail = "demo@vanyx.example";
constexpr const char* kDemoCountry = "49";
// The broker's name as the demo user's domain record gives it. "localhost" resolves to loopback on every
// machine, so the example needs no resolver setting for it; the broker's certificate is issued for it.
constexpr const char* kDemoMqttHost = "localhost";
constexpr int64_t kDemoHome = 5001;
constexpr const char* kDemoProduct = "demoLightProduct";
constexpr const char* kCloudLight = "demo-cloud-light";  // reached over MQTT only
constexpr const char* kLanLight = "demo-lan-light";      // also on the local network, at 127.0.0.2
constexpr const char* kLanHost = "127.0.0.2";

// A line of the world's own log (stdout), for the demo script to show after the example.
void note(const std::string& line) {
  std::printf("[world] %s\n", line.c_str());
  std::fflush(stdout);
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TestCloud::Options demoCloudOptions() {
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
  TestCloud cloud{demoCloudOptions()};
  WorldUsers users{cloud};
  WorldHomes homes{cloud};
  WorldScenes scenes{cloud};
  TestBroker broker{brokerOptions()};
  std::unique_ptr<SimulatedMqttDevice> cloudLight;
  std::unique_ptr<SimulatedLanDevice> lanLight;
  uint16_t lanDiscoveryPort = freeUdpPort();
  std::atomic<bool> stopping{false};
  // The scenes the cloud ran, in order; the watcher logs them after what the devices received.
  std::mutex sceneRunsMutex;
  std::vector<std::string> sceneRuns;
  std::thread watcher;

  ~Peers() {
    stopping = true;
    if (watcher.joinable()) watcher.join();
  }

  // The user's home: one light that only the cloud reaches and one that the LAN reaches as well.
  void fillHome() {
    homes.addHome({{"gid", kDemoHome}, {"name", "Demo home"}, {"role", 2}, {"dealStatus", 2}, {"displayOrder", 0}});
    homes.addRoom(kDemoHome, {{"id", 601}, {"name", "Living room"}, {"displayOrder", 0}});
    homes.addProduct(WorldHomes::sampleProduct(kDemoProduct));
    Value cloudDevice = WorldHomes::sampleDevice(kCloudLight, kDemoProduct);
    cloudDevice["name"] = "Cloud light";
    cloudDevice["localKey"] = cloudLight->options().localKey;
    cloudDevice["pv"] = "2.3";
    // Channel plans: 0 is the local network, 1 MQTT, in the order the device is to be tried.
    cloudDevice["communication"]["communicationModes"] = {{{"type", 1}, {"pv", 2.3}}};
    // With a channel plan the cloud reports the online state as "cloudOnline".
    cloudDevice["cloudOnline"] = true;
    homes.addDevice(kDemoHome, cloudDevice);
    Value lanDevice = WorldHomes::sampleDevice(kLanLight, kDemoProduct);
    lanDevice["name"] = "LAN light";
    lanDevice["localKey"] = lanLight->options().localKey;
    lanDevice["cloudOnline"] = true;
    lanDevice["communication"]["communicationModes"] = {{{"type", 0}, {"pv", 2.2}}, {{"type", 1}, {"pv", 2.2}}};
    homes.addDevice(kDemoHome, lanDevice);

    // One tap-to-run scene that switches the cloud light on; the world logs each run the cloud receives.
    scenes.addRule(kDemoHome, {{"id", "demo-scene-lights-on"},
                               {"name", "Lights on"},
                               {"ruleGenre", 1},
                               {"enabled", true},
                               {"actions", Value::array({Value{{"actionExecutor", "dpIssue"},
                                                               {"entityId", kCloudLight},
                                                               {"executorProperty", {{"20", true}}}}})}});
    scenes.setTriggerListener([this](const std::string& ruleId) {
      std::lock_guard lock(sceneRunsMutex);
      sceneRuns.push_back(ruleId);
    });
  }

  // Announces the LAN light as a real device does (once a second) and logs what reached the devices.
  void watch() {
    size_t mqttCommands = 0;
    size_t undecodable = 0;
    size_t loggedSceneRuns = 0;
    Value lanCommand;
    auto nextAnnouncement = std::chrono::steady_clock::now();
    for (bool last = false; !last;) {
      last = stopping;  // one more pass after the stop, so nothing the devices saw goes unlogged
      if (std::chrono::steady_clock::now() >= nextAnnouncement) {
        lanLight->sendDiscovery(35, "127.0.0.1", lanDiscoveryPort);
        nextAnnouncement += std::chrono::seconds(1);
      }
      auto commands = cloudLight->commands();
      for (; mqttCommands < commands.size(); ++mqttCommands) {
        note(std::string(kCloudLight) + " received over MQTT: protocol " +
             std::to_string(commands[mqttCommands].protocol) + " " + commands[mqttCommands].data.dump() +
             "; it reports the DPs back");
      }
      if (cloudLight->undecodable() > undecodable) {
        undecodable = cloudLight->undecodable();
        note(std::string(kCloudLight) + " could not decode a payload on its command topic");
      }
      if (Value lanDps = lanLight->lastCommandDps(); !lanDps.is_null() && lanDps != lanCommand) {
        lanCommand = lanDps;
        note(std::string(kLanLight) + " received over its LAN session: " + lanDps.dump() + "; it reports the DPs back");
      }
      {
        std::lock_guard lock(sceneRunsMutex);
        for (; loggedSceneRuns < sceneRuns.size(); ++loggedSceneRuns) {
          note("the cloud received a run of scene " + sceneRuns[loggedSceneRuns]);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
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
  user.ecode = "demoecode0000001";
  user.domain = WorldUsers::domainFor(peers_->cloud, kDemoMqttHost, "EU");
  peers_->users.addUser(user);
  // Like the real cloud, the world lets each new session's MQTT credentials into the broker before it
  // answers the sign-in.
  peers_->users.setSessionListener([peers = peers_.get()](const WorldUsers::User& signedIn, const std::string& sid) {
    const std::string appKey(SdkFixture::kAppKey), appSecret(SdkFixture::kAppSecret);
    peers->broker.addUsersLive(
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

  startDevices(password);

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
      {"VANYX_DEMO_LAN_DISCOVERY_PORT", std::to_string(peers_->lanDiscoveryPort)},
      {"VANYX_DEMO_LAN_DEVICE_PORT", std::to_string(peers_->lanLight->port())},
      {"VANYX_DEMO_LAN_ANNOUNCE_PORT", std::to_string(freeUdpPort())},
  };
}

void DemoWorld::startDevices(const std::string& devicePassword) {
  // The cloud light signs in to the broker with an account of its own.
  const std::string deviceUser = std::string("device-") + kCloudLight;
  peers_->broker.addUsers({{deviceUser, devicePassword}});
  SimulatedMqttDeviceOptions demoCloudOptions;
  demoCloudOptions.devId = kCloudLight;
  demoCloudOptions.localKey = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  demoCloudOptions.pv = 2.3;
  demoCloudOptions.userName = deviceUser;
  demoCloudOptions.password = devicePassword;
  demoCloudOptions.echoDpCommands = true;
  peers_->cloudLight = std::make_unique<SimulatedMqttDevice>(peers_->broker, demoCloudOptions);

  // The LAN light broadcasts under the shared key of the app's credential image, as real devices do.
  SimulatedLanDeviceOptions lanOptions;
  lanOptions.devId = kLanLight;
  lanOptions.version = "3.5";
  lanOptions.localKey = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  lanOptions.host = kLanHost;
  lanOptions.port = freeTcpPort();
  const std::string broadcastKey = TestCloud::kBroadcastKey;
  lanOptions.broadcastKey = Bytes(broadcastKey.begin(), broadcastKey.end());
  lanOptions.dps = Value{{"20", true}, {"22", 500}};
  peers_->lanLight = std::make_unique<SimulatedLanDevice>(lanOptions);
  if (!peers_->lanLight->start()) throw std::runtime_error("the LAN light cannot listen on " + std::string(kLanHost));

  peers_->fillHome();
  peers_->watcher = std::thread([peers = peers_.get()] { peers->watch(); });
}

DemoWorld::~DemoWorld() = default;

void DemoWorld::writeSettings(const std::filesystem::path& file) const {
  std::string text;
  for (const auto& [name, value] : settings_) text += name + "='" + value + "'\n";
  writeBytes(file, text);
}

}  // namespace vanyx::testbed
