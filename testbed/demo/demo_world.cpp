#include "testbed/demo/demo_world.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/atomic_file.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "sdk/config_loader.h"
#include "cloud_api/smart_core.h"
#include "sdk/resource_locator.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/security_pairing_world.h"
#include "testbed/bluez/bluez_stand_in.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_ble.h"
#include "testbed/dbus/private_bus.h"
#include "testbed/demo/demo_beacon_switch.h"
#include "testbed/demo/demo_cloud_dp_publish.h"
#include "testbed/demo/demo_ez_plug.h"
#include "testbed/demo/demo_lamp_firmware.h"
#include "testbed/demo/demo_mesh_light.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_mesh.h"
#include "testbed/cloud/world_messages.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/cloud/world_scenes.h"
#include "testbed/cloud/world_sharing.h"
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
constexpr const char* kSharedLamp = "demo-shared-lamp";  // the second user's, shared with the demo user
constexpr const char* kBleLamp = "demo-ble-lamp";    // a Security-generation BLE lamp waiting to be paired
constexpr const char* kBleLampDevId = "vdevdemoblelamp00001";
constexpr const char* kBleLampUuid = "demoblelampuuid00001";
constexpr const char* kBleProduct = "demoLamp";  // 8 characters, as BLE advertisements carry it
constexpr const char* kBeaconProduct = "demoBcnS";  // the beacon switch's product
constexpr const char* kMeshProduct = "demoMshL";    // the SIG mesh light's, 8 characters as its advert carries it
constexpr uint16_t kBleDpCommand = 0x0027;     // the DP command of BLE protocol 4 and later
constexpr uint16_t kBleDpReport = 0x8006;
constexpr const char* kSceneId = "demo-scene-lights-on";
// The Wi-Fi network the EZ plug is to join; its password is made afresh for every run.
constexpr const char* kDemoWifiSsid = "DemoNet";

// A line of the world's own log (stdout), for the demo script to show after the example.
void note(const std::string& line) {
  std::printf("[world] %s\n", line.c_str());
  std::fflush(stdout);
}

// Under a temporary name, then renamed: a reader that waits for the file (the demo script waits for
// demo.env, then sources it) finds it whole or not at all.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  if (!vanyxsdk_writeFileAtomically(path, std::string_view(bytes))) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

TestCloud::Options demoCloudOptions(const DemoWorld::App& app) {
  TestCloud::Options options;
  options.hostName = std::string(SdkFixture::kCloudHost);
  options.appKey = app.appKey;
  options.appSecret = app.appSecret;
  options.bundleId = app.bundleId;
  options.hostImage = app.image;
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
  explicit Peers(const App& app) : app(app), cloud(demoCloudOptions(app)) {}

  App app;
  TestCloud cloud;
  WorldUsers users{cloud};
  WorldHomes homes{cloud};
  // The SIG mesh APIs, installed before the other peers': the calls they share with them (meta, location,
  // version and product reads) stay theirs.
  WorldMesh mesh{cloud};
  WorldScenes scenes{cloud};
  WorldPairing pairing{cloud, homes};
  WorldMessages messages{cloud};
  WorldSharing sharing{cloud, homes};
  TestBroker broker{brokerOptions()};
  WorldBle ble{cloud, homes, pairing};
  // The virtual radio of the world's BLE devices, carried to the example by the BlueZ stand-in on a bus of
  // the world's own.
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<BluezStandIn> bluez;
  std::shared_ptr<SecurityBleDevice> bleLamp;
  std::unique_ptr<DemoLampFirmware> lampFirmware;
  std::unique_ptr<DemoBeaconSwitch> beaconSwitch;
  std::unique_ptr<DemoMeshLight> meshLight;
  std::unique_ptr<SimulatedMqttDevice> cloudLight;
  std::unique_ptr<SimulatedLanDevice> lanLight;
  // The LAN light is online in the cloud as well: its MQTT session takes commands as the cloud light's does.
  std::unique_ptr<SimulatedMqttDevice> lanLightMqtt;
  // The cloud's DP publish over HTTPS, delivered over the lights' MQTT sessions. Installed after WorldMesh,
  // whose handler of the same call it replaces.
  std::unique_ptr<DemoCloudDpPublish> dpPublish;
  uint16_t lanDiscoveryPort = freeUdpPort();
  // The network the EZ plug may join, and the plug listening for the phone's smart link.
  std::string wifiPassword = vanyxsdk_hexString(vanyxsdk_randomBytes(6));
  std::unique_ptr<DemoEzPlug> ezPlug;
  std::atomic<bool> stopping{false};
  // Every secret of the run, one per line, for the check that no log shows one (scripts/demo.sh
  // --check-secrets). It lives in the world's scratch directory, as the world's other files do.
  std::filesystem::path secretsFile;
  std::mutex secretsMutex;
  void noteSecret(const std::string& secret) {
    if (secret.empty() || secretsFile.empty()) return;
    std::lock_guard lock(secretsMutex);
    std::ofstream out(secretsFile, std::ios::app);
    out << secret << "\n";
  }
  // The scenes the cloud ran, in order; the watcher logs them after what the devices received.
  std::mutex sceneRunsMutex;
  std::vector<std::string> sceneRuns;
  std::thread watcher;

  ~Peers() {
    stopping = true;
    if (watcher.joinable()) watcher.join();
    bluez.reset();
    lampFirmware.reset();
    bleLamp.reset();
    beaconSwitch.reset();
    meshLight.reset();
  }

  // The BLE lamp: a Security device of protocol 4.8, unbound and advertising, whose keys the cloud holds for
  // its pairing; the lamp's product is the demo light's schema.
  void startBleLamp() {
    bus = std::make_unique<PrivateBus>();
    if (bus->address().empty()) throw std::runtime_error("no D-Bus daemon for the BlueZ stand-in");
    bluez = std::make_unique<BluezStandIn>(air, bus->address());
    SecurityDeviceKeys keys;
    keys.uuid = kBleLampUuid;
    keys.devId = kBleLampDevId;
    keys.localKey = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
    keys.secretKey = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
    keys.signHex = vanyxsdk_hexString(vanyxsdk_randomBytes(4));
    keys.authKey = vanyxsdk_randomBytes(16);
    keys.srand = vanyxsdk_randomBytes(6);
    keys.registeredKey1Hex = vanyxsdk_hexString(vanyxsdk_randomBytes(16));
    for (const std::string& secret : {keys.localKey, keys.secretKey, keys.registeredKey1Hex}) noteSecret(secret);
    SecurityDeviceProfile profile;
    profile.name = "BLE lamp";
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = false;
    profile.productId = kBleProduct;
    profile.firmwareVersion = DemoLampFirmware::kOldVersion;
    homes.addProduct(WorldHomes::sampleProduct(kBleProduct));
    auto record = securityPairingDevice(profile, keys);
    record.name = "BLE lamp";
    ble.addPairingDevice(record);
    bleLamp = SecurityBleDevice::create(*air, profile, keys);
    lampFirmware = std::make_unique<DemoLampFirmware>(cloud, bleLamp, kBleLampDevId, kBleLamp,
                                                      std::string(SdkFixture::kCloudHost));
    bluez->sync();
  }

  // The beacon switch: a version 1 beacon of the demo light's schema, waiting to be paired on the same radio.
  void startBeaconSwitch() {
    Value product = WorldHomes::sampleProduct(kBeaconProduct);
    product["capability"] = uint64_t{1} << 21;  // a beacon product, as the switch's record says
    homes.addProduct(product);
    beaconSwitch = std::make_unique<DemoBeaconSwitch>(cloud, homes, pairing, *air, kBeaconProduct,
                                                      [this](const std::string& secret) { noteSecret(secret); });
    bluez->sync();
  }

  // The SIG mesh light: waiting on the same radio to be provisioned into the home's SIG mesh, which the
  // home's data lists.
  void startMeshLight() {
    meshLight = std::make_unique<DemoMeshLight>(cloud, homes, mesh, *air, kDemoHome, kMeshProduct,
                                                [this](const std::string& secret) { noteSecret(secret); });
    homes.setMeshes(kDemoHome, Value{{"sigmesh", Value::array({meshLight->meshRecord()})}});
    bluez->sync();
  }

  // What the BLE lamp saw since the last pass: its binding, and each DP command, which it reports back.
  void watchBleLamp(bool& bound, size_t& dpCommands) {
    if (!bleLamp) return;
    bluez->sync();
    if (!bound && bleLamp->isBound()) {
      bound = true;
      note(std::string(kBleLamp) + " took the pair request over BLE and is bound");
      // As a real device does, the lamp advertises from now on as bound, so that the app's later scans
      // (its reconnection after a firmware update among them) find it as the home's device.
      bleLamp->readvertise();
    }
    auto commands = bleLamp->commandsOfType(kBleDpCommand);
    for (; dpCommands < commands.size(); ++dpCommands) {
      const Bytes& payload = commands[dpCommands].payload;
      // Formatted, not concatenated: g++ 12 at -O3 misreads the concatenation's temporaries (-Warray-bounds).
      note(fmt::format("{} received a DP command over BLE ({}); it reports the DP back", kBleLamp,
                       vanyxsdk_hexString(payload)));
      // The command's last DP record is the switch (DP 20, a bool): the lamp reports its new state.
      const uint8_t on = payload.empty() ? 0 : payload.back();
      bleLamp->sendFlaggedReport(kBleDpReport, 0x80, 0x06, Bytes{0x14, 0x01, 0x00, 0x01, on});
    }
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
    scenes.addRule(kDemoHome, {{"id", kSceneId},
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
    fillHousehold();
  }

  // A second room, the home's members, a message for the demo user and a second user who shares a lamp.
  void fillHousehold() {
    homes.addRoom(kDemoHome, {{"id", 602}, {"name", "Kitchen"}, {"displayOrder", 1}});
    const Value owner = {{"id", 1}, {"gid", kDemoHome}, {"name", "Demo user"}, {"username", kDemoEmail},
                         {"uid", "demo-user-1"}, {"role", 2}, {"admin", true}, {"dealStatus", 2}};
    const Value guest = {{"id", 2}, {"gid", kDemoHome}, {"name", "Sam"}, {"username", "sam@vanyx.example"},
                         {"uid", "demo-user-2"}, {"role", 0}, {"admin", false}, {"dealStatus", 2}};
    cloud.on("m.wenra.group.member.get", "3.0", [members = Value::array({owner, guest})](const CloudCall& call) {
      const bool demoHome = call.postData.is_object() && call.postData.value("groupId", Value()) == kDemoHome;
      if (!demoHome) return CloudReply::fail("GROUP_NOT_EXISTS", "no such home");
      return CloudReply::ok(members);
    });

    messages.addMessage({{"id", "demo-message-1"},
                         {"msgType", 1},
                         {"msgSrcId", kCloudLight},
                         {"time", std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch()).count()},
                         {"msgTypeContent", "Notice"},
                         {"msgContent", "Welcome to Demo home: the cloud light and the LAN light are ready"}});

    Value lamp = WorldHomes::sampleDevice(kSharedLamp, kDemoProduct);
    lamp["name"] = "Sam's lamp";
    lamp["isShare"] = true;
    lamp["communication"]["communicationModes"] = {{{"type", 1}, {"pv", 2.2}}};
    sharing.addSharer({{"id", 701}, {"name", "Sam"}, {"username", "sam@vanyx.example"},
                       {"email", "sam@vanyx.example"}, {"uid", "demo-user-2"}},
                      Value::array({lamp}));
  }

  // The scene runs the cloud received since `logged` (which it advances).
  std::vector<std::string> takeSceneRuns(size_t& logged) {
    std::lock_guard lock(sceneRunsMutex);
    std::vector<std::string> fresh(sceneRuns.begin() + static_cast<std::ptrdiff_t>(logged), sceneRuns.end());
    logged = sceneRuns.size();
    return fresh;
  }

  // The cloud has the scene's DP actions carried out by their devices: the cloud light takes its DPs and
  // reports them, as it does after a command.
  void carryOutScene(const std::string& ruleId) {
    for (const auto& rule : scenes.rules(kDemoHome)) {
      if (rule.value("id", std::string()) != ruleId) continue;
      for (const auto& action : rule.value("actions", Value::array())) {
        if (action.value("actionExecutor", std::string()) != "dpIssue" ||
            action.value("entityId", std::string()) != kCloudLight) {
          continue;
        }
        const Value dps = action.value("executorProperty", Value::object());
        cloudLight->reportDps(dps);
        note(std::string(kCloudLight) + " carried out scene " + ruleId + ": " + dps.dump() + "; it reports the DPs");
      }
    }
  }

  // Announces the LAN light as a real device does (once a second) and logs what reached the devices.
  void watch() {
    size_t mqttCommands = 0;
    size_t lanMqttCommands = 0;
    size_t undecodable = 0;
    size_t loggedSceneRuns = 0;
    size_t loggedBindings = 0;
    bool bleBound = false;
    size_t bleDpCommands = 0;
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
        note(fmt::format("{} received over MQTT: protocol {} {}; it reports the DPs back", kCloudLight,
                         commands[mqttCommands].protocol, commands[mqttCommands].data.dump()));
      }
      auto lanCommands = lanLightMqtt->commands();
      for (; lanMqttCommands < lanCommands.size(); ++lanMqttCommands) {
        note(fmt::format("{} received over MQTT: protocol {} {}; it reports the DPs back", kLanLight,
                         lanCommands[lanMqttCommands].protocol, lanCommands[lanMqttCommands].data.dump()));
      }
      if (cloudLight->undecodable() > undecodable) {
        undecodable = cloudLight->undecodable();
        note(std::string(kCloudLight) + " could not decode a payload on its command topic");
      }
      if (Value lanDps = lanLight->lastCommandDps(); !lanDps.is_null() && lanDps != lanCommand) {
        lanCommand = lanDps;
        note(std::string(kLanLight) + " received over its LAN session: " + lanDps.dump() + "; it reports the DPs back");
      }
      if (ezPlug) ezPlug->watch([](const std::string& line) { note(line); });
      watchBleLamp(bleBound, bleDpCommands);
      if (meshLight) meshLight->watch([](const std::string& line) { note(line); });
      if (beaconSwitch) beaconSwitch->watch([](const std::string& line) { note(line); });
      if (lampFirmware) lampFirmware->watch([](const std::string& line) { note(line); });
      auto bindings = pairing.bindings();
      for (; loggedBindings < bindings.size(); ++loggedBindings) {
        note("the cloud bound " + bindings[loggedBindings].second + " into home " +
             std::to_string(bindings[loggedBindings].first));
      }
      for (const auto& ruleId : takeSceneRuns(loggedSceneRuns)) {
        note("the cloud received a run of scene " + ruleId);
        carryOutScene(ruleId);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

DemoWorld::App DemoWorld::demoApp() {
  return {std::string(SdkFixture::kAppKey), std::string(SdkFixture::kAppSecret), std::string(SdkFixture::kBundleId),
          ""};
}

DemoWorld::DemoWorld(const std::filesystem::path& directory, App app)
    : peers_(std::make_unique<Peers>(app)) {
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
  // The second user, who shares a lamp with the demo user.
  WorldUsers::User sam;
  sam.countryCode = kDemoCountry;
  sam.email = "sam@vanyx.example";
  sam.password = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  sam.uid = "demo-user-2";
  sam.ecode = "demoecode0000002";
  sam.domain = user.domain;
  peers_->users.addUser(sam);
  // Like the real cloud, the world lets each new session's MQTT credentials into the broker before it
  // answers the sign-in.
  peers_->users.setSessionListener([peers = peers_.get()](const WorldUsers::User& signedIn, const std::string& sid) {
    const std::string& appKey = peers->app.appKey;
    const std::string& appSecret = peers->app.appSecret;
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
  Bytes custom = VanyxConfigLoader::encryptCustomConfig(table, app.appKey, app.appSecret);
  writeBytes(resources / VanyxConfigLoader::kCustomFileName, std::string(custom.begin(), custom.end()));

  peers_->secretsFile = directory / "secrets.txt";
  for (const std::string& secret : {password, sam.password, peers_->wifiPassword}) peers_->noteSecret(secret);
  if (app.image.empty()) peers_->noteSecret(app.appSecret);
  startDevices(password);

  settings_ = {
      {"VANYX_DEMO_APP_KEY", app.appKey},
      {"VANYX_DEMO_BUNDLE_ID", app.bundleId},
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
      {"VANYX_DEMO_SMART_LINK_PORT", std::to_string(peers_->ezPlug->port())},
      {"VANYX_DEMO_WIFI_SSID", kDemoWifiSsid},
      {"VANYX_DEMO_WIFI_PASSWORD", peers_->wifiPassword},
      {"VANYX_DEMO_BLUEZ_BUS", peers_->bus->address()},
  };
  // The world's own app secret is a test value; a host's own never goes into a file.
  if (app.image.empty()) settings_["VANYX_APP_SECRET"] = app.appSecret;
}

void DemoWorld::startDevices(const std::string& devicePassword) {
  // The lights sign in to the broker with accounts of their own, and the cloud with its own.
  const std::string deviceUser = std::string("device-") + kCloudLight;
  const std::string lanDeviceUser = std::string("device-") + kLanLight;
  const std::string cloudUser = "demo-cloud";
  const std::string cloudPassword = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  peers_->noteSecret(cloudPassword);
  peers_->broker.addUsers({{deviceUser, devicePassword}, {lanDeviceUser, devicePassword}, {cloudUser, cloudPassword}});
  SimulatedMqttDeviceOptions demoCloudOptions;
  demoCloudOptions.devId = kCloudLight;
  demoCloudOptions.localKey = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  demoCloudOptions.pv = 2.3;
  demoCloudOptions.userName = deviceUser;
  demoCloudOptions.password = devicePassword;
  demoCloudOptions.echoDpCommands = true;
  peers_->cloudLight = std::make_unique<SimulatedMqttDevice>(peers_->broker, demoCloudOptions);
  peers_->noteSecret(demoCloudOptions.localKey);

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
  peers_->noteSecret(lanOptions.localKey);
  if (!peers_->lanLight->start()) throw std::runtime_error("the LAN light cannot listen on " + std::string(kLanHost));
  SimulatedMqttDeviceOptions lanMqttOptions;
  lanMqttOptions.devId = kLanLight;
  lanMqttOptions.localKey = lanOptions.localKey;
  lanMqttOptions.pv = 2.2;  // as its record says
  lanMqttOptions.userName = lanDeviceUser;
  lanMqttOptions.password = devicePassword;
  lanMqttOptions.echoDpCommands = true;
  peers_->lanLightMqtt = std::make_unique<SimulatedMqttDevice>(peers_->broker, lanMqttOptions);

  peers_->dpPublish = std::make_unique<DemoCloudDpPublish>(peers_->cloud, peers_->broker, cloudUser, cloudPassword,
                                                           [](const std::string& line) { note(line); });
  peers_->dpPublish->addMqttRoad(kCloudLight, demoCloudOptions.localKey, demoCloudOptions.pv);
  peers_->dpPublish->addMqttRoad(kLanLight, lanMqttOptions.localKey, lanMqttOptions.pv);

  peers_->fillHome();
  peers_->ezPlug = std::make_unique<DemoEzPlug>(peers_->pairing, peers_->homes, kDemoProduct, kDemoWifiSsid,
                                                peers_->wifiPassword,
                                                [peers = peers_.get()](const std::string& s) { peers->noteSecret(s); });
  peers_->startBleLamp();
  peers_->startMeshLight();
  peers_->startBeaconSwitch();
  peers_->watcher = std::thread([peers = peers_.get()] { peers->watch(); });
}

DemoWorld::~DemoWorld() = default;

void DemoWorld::writeSettings(const std::filesystem::path& file) const {
  std::string text;
  for (const auto& [name, value] : settings_) text += name + "='" + value + "'\n";
  writeBytes(file, text);
}

}  // namespace vanyx::testbed
