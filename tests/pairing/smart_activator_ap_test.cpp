// Hotspot (mode 1) runs through the Wi-Fi pairing front and the real AP driver, against a simulated hotspot
// device and the test cloud: the credentials reach the device over TLS, the device joins the router and
// registers with the token it was given, and the front's poll, binding and refresh report it at step 3; a
// security-level device gets its registration, waits for the app and then its PSK information from the
// cloud; and the front's time limit ends a run that the driver keeps asking about.
#include <gtest/gtest.h>

#include <mutex>

#include "device_model/records/device_model.h"
#include "foundation/hex.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_config.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_interfaces.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/pairing/simulated_hotspot_device.h"
#include "testbed/support/free_port.h"
#include "tests/pairing/ap/hotspot_test_support.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

constexpr int64_t kAPFrontHome = 9200;
constexpr const char* kAPFrontRouter = "home";
constexpr const char* kAPFrontHotspot = "SmartLife-7A2C";
constexpr const char* kAPFrontPassword = "router-pass-31";

// The phone's current Wi-Fi network, as a test sets it.
class APFrontWifiSource : public VanyxWifiInfoSource {
 public:
  std::optional<VanyxWifiNetwork> currentNetwork() override {
    std::lock_guard lock(mutex_);
    return VanyxWifiNetwork{ssid_, "aa:bb:cc:dd:ee:31"};
  }
  void set(std::string ssid) {
    std::lock_guard lock(mutex_);
    ssid_ = std::move(ssid);
  }

 private:
  std::mutex mutex_;
  std::string ssid_;
};

// The app's delegate: every call as "method/step/devId/code".
class APFrontDelegate : public VanyxSmartActivatorDelegate {
 public:
  void activatorDidReceiveDevice(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                 const std::optional<VanyxError>& error) override {
    add("device", -1, device ? device->devId() : "", error ? error->code : 0);
  }
  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                     uint64_t step, const std::optional<VanyxError>& error) override {
    add("step", static_cast<int64_t>(step), device ? device->devId() : "", error ? error->code : 0);
  }
  void activatorDidPassWIFIToSecurityLevelDeviceWithUUID(VanyxSmartActivator&, const std::string& uuid) override {
    add("pass", -1, uuid, 0);
  }
  std::optional<int64_t> activatorGetHomeId(VanyxSmartActivator*) override { return kAPFrontHome; }

  std::vector<std::string> calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool hasStep(int64_t step) {
    const std::string prefix = "step/" + std::to_string(step) + "/";
    for (const auto& c : calls()) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  void add(const char* method, int64_t step, const std::string& devId, int64_t code) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(method) + "/" + std::to_string(step) + "/" + devId + "/" + std::to_string(code));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SmartActivatorAPTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addHome({{"gid", kAPFrontHome}, {"name", "Home"}, {"role", 2}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    token = pairing.issueToken(kAPFrontHome);
    registerString = vanyxsdk_registerString("EU", token.token, token.secret);
    front = VanyxSmartActivator::create();
    front->setDelegate(delegate);
    // The phone on the device's hotspot (192.168.175.x); the driver's ports on loopback.
    savedSendKey = config().sendKey();
    config().setSendKey(hotspottest::kHotspotTestSendKey);
    channel().setUdpBindAddress("127.0.0.1");
    settings.configPort = testbed::freeUdpPort();
    settings.appEntryPort = testbed::freeUdpPort();
    vanyxsdk_setApPairingSettings(settings);
    vanyxsdk_setWifiInterfaceName("wlan7");
    vanyxsdk_setInterfaceLister([] {
      return std::vector<VanyxInterfaceInfo>{
          {"wlan7", VanyxInterfaceKind::WiFi, true, "192.168.175.23", std::nullopt, false}};
    });
    wifi->set(kAPFrontHotspot);
    vanyxsdk_setWifiInfoSource(wifi);
  }
  void TearDown() override {
    onMain([&] { front->resetActivator(); });
    testbed::drainMainQueue();
    for (auto& device : devices) device->stop();
    channel().closeUdpServerWithPort(settings.configPort);
    channel().closeUdpServerWithPort(settings.appEntryPort);
    channel().closeAllTcpClient();
    channel().removeAllInactiveDevice();
    channel().setTcpPort(6668);
    vanyxsdk_setWifiInfoSource(nullptr);
    vanyxsdk_setApPairingSettings({});
    vanyxsdk_setInterfaceLister({});
    vanyxsdk_setWifiInterfaceName("");
    config().setSendKey(savedSendKey);
    PairingTest::TearDown();
    clock.reset();
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  static VanyxSmartSocketChannelConfig& config() { return VanyxSmartSocketChannelConfig::sharedInstance(); }

  // A started device on its hotspot, reached by the phone's broadcasts and its TLS port.
  testbed::SimulatedHotspotDevice& makeHotspotDevice(testbed::SimulatedHotspotDeviceOptions options) {
    options.sendKey = hotspottest::kHotspotTestSendKey;
    devices.push_back(std::make_unique<testbed::SimulatedHotspotDevice>(options));
    auto& device = *devices.back();
    EXPECT_TRUE(device.start());
    router->map("192.168.175.255", settings.configPort, "127.0.0.1", device.udpPort());
    router->map(settings.limitedBroadcastAddress, settings.configPort, "127.0.0.1", device.udpPort());
    settings.tlsPort = device.tlsPortText();
    vanyxsdk_setApPairingSettings(settings);
    return device;
  }
  // A mode-1 start on the front; returns once the driver has read the hotspot's name and listens.
  void startAPRun(double timeout, const Value& regInfo = Value()) {
    onMain([&] { front->startConfigWiFi(VanyxActivatorModeAP, kAPFrontRouter, kAPFrontPassword, registerString, regInfo, timeout); });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return phoneUdpPort() != 0;
    }));
  }
  uint16_t phoneUdpPort() const { return channel().boundUdpPort(settings.configPort); }
  // The credentials the device read over TLS (type 20), once they are there.
  Value credentialsOf(testbed::SimulatedHotspotDevice& device) {
    device.announce("127.0.0.1", phoneUdpPort());
    EXPECT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 1; }));
    auto received = device.tlsReceived(20);
    return received.empty() ? Value() : received[0].body;
  }
  // What the device registers with the cloud after joining the router: the token of the register
  // string it was given.
  static std::string tokenIn(const Value& body) {
    const std::string text = body.value("token", "");
    return text.size() == kVanyxRegisterStringLength ? text.substr(2, 8) : "";
  }
  Value deviceRecord(const std::string& devId, const std::string& uuid) {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    d["uuid"] = uuid;
    return d;
  }
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  // Moves on a second at a time until the delegate has had step 3 (or 20 s have passed).
  void advanceToStepThree() {
    for (int i = 0; i < 20 && !delegate->hasStep(3); ++i) advance(1);
  }
  bool timedOut() {
    bool answer = false;
    onMain([&] { answer = front->isTimeout(); });
    return answer;
  }
  void expectNoSecretIn(const std::string& text) {
    for (const std::string& secret : {token.secret, registerString, std::string(kAPFrontPassword)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }

  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<APFrontDelegate> delegate = std::make_shared<APFrontDelegate>();
  std::shared_ptr<VanyxSmartActivator> front;
  std::shared_ptr<APFrontWifiSource> wifi = std::make_shared<APFrontWifiSource>();
  testbed::WorldPairing::Token token;
  std::string registerString;
  VanyxAPPairingSettings settings;
  Bytes savedSendKey;
  std::vector<std::unique_ptr<testbed::SimulatedHotspotDevice>> devices;
};

TEST_F(SmartActivatorAPTest, AHotspotDeviceGetsTheCredentialsJoinsTheRouterAndIsReportedOnceAtStepThree) {
  testbed::SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.reportsAfterCredentials = {Value{{"stage", 2}, {"status", 0}}};  // "joined the router"
  auto& hotspot = makeHotspotDevice(options);
  startAPRun(60);

  const Value credentials = credentialsOf(hotspot);
  EXPECT_EQ(credentials, (Value{{"ssid", kAPFrontRouter}, {"passwd", kAPFrontPassword}, {"token", registerString}}));
  // The device's report starts the driver's cloud search through the front: nothing is listed yet.
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return !cloud().callsTo("vanyx.m.device.list.token").empty();
  }));
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.list.token")[0].postData["token"], token.token);
  settleCloud();
  EXPECT_TRUE(delegate->calls().empty());

  // On the router, the device registers with the token it was given; the phone is back on the router.
  pairing.registerDevice(tokenIn(credentials), deviceRecord("ap1", "hotspot-uuid"));
  wifi->set(kAPFrontRouter);
  advanceToStepThree();
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"step/1/ap1/0", "step/2/ap1/0", "device/-1/ap1/0", "step/3/ap1/0"}));
  EXPECT_EQ(pairing.bindings(), (std::vector<std::pair<int64_t, std::string>>{{kAPFrontHome, "ap1"}}));
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("ap1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->homeId(), kAPFrontHome);

  // The run is over: nothing more is reported or recorded, and the device hears no more configuration.
  const size_t heard = hotspot.udpReceived().size();
  advance(6);
  EXPECT_EQ(delegate->calls().size(), 4u);
  EXPECT_EQ(hotspot.udpReceived().size(), heard);
  auto successes = capture.events(kVanyxActivatorEventSuccess);
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0]["devId"], "ap1");
  EXPECT_EQ(successes[0]["type"], "wifi_config_ap_5");  // the driver's type for a TLS device
  EXPECT_TRUE(capture.events(kVanyxActivatorEventFailure).empty());
  expectNoSecretIn(capture.allText());
}

TEST_F(SmartActivatorAPTest, ASecurityLevelDeviceGetsTheCloudsRegistrationWaitsForTheAppThenItsPSKInformation) {
  // The app reads the security configurations from the cloud and starts with them.
  pairing.setSecurityConfigs(Value{{"2", {{"regKey", "level-two"}}}});
  Value regInfo;
  onMain([&] { front->getDeviceSecurityConfigs([&](const Value& v) { regInfo = v; }, nullptr); });
  settleCloud();
  ASSERT_TRUE(regInfo.is_object());

  testbed::SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.sl = 2;
  options.reportsAfterCredentials = {Value{{"stage", 2}, {"status", 0}}};
  auto& hotspot = makeHotspotDevice(options);
  startAPRun(60, regInfo);
  const Value credentials = credentialsOf(hotspot);
  EXPECT_EQ(credentials.value("reg", Value()), (Value{{"regKey", "level-two"}}));
  EXPECT_EQ(credentials.value("token", ""), registerString);

  // The device joined the router: the app is asked, and the run waits for it past its limit.
  ASSERT_TRUE(testbed::waitUntil([&] { return !delegate->calls().empty(); }));
  EXPECT_EQ(delegate->calls(), std::vector<std::string>{"pass/-1/hotspot-uuid/0"});
  wifi->set(kAPFrontRouter);
  advance(90);
  EXPECT_FALSE(timedOut());
  EXPECT_EQ(delegate->calls().size(), 1u);

  // The app continues; the device, now on the router, broadcasts and gets the cloud's PSK information
  // under its initial key.
  const std::string messageKey = "0123456789abcdef";
  const Bytes broadcastKey(16, 0x42);
  const Bytes savedBroadcastKey = config().broadcastKey();
  config().setBroadcastKey(broadcastKey);
  pairing.setSecurityConfig(Value{{"psk", "level-2-info"}});
  pairing.setInitKey("hotspot-uuid", vanyxsdk_hexString(messageKey) + "00112233445566778899aabbccddeeff");
  testbed::SimulatedLanDeviceOptions lanOptions;
  lanOptions.devId = "sl1";
  lanOptions.host = "127.0.0.4";
  lanOptions.localKey = messageKey;
  lanOptions.broadcastKey = broadcastKey;
  auto onRouter = hotspot.joinRouter(lanOptions);
  ASSERT_NE(onRouter, nullptr);
  channel().setTcpPort(onRouter->port());
  onMain([&] { front->continueConfigSecurityLevelDevice(); });
  Value pskMessage;
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    if (const uint16_t port = channel().boundUdpPort(settings.appEntryPort)) {
      onRouter->sendDiscovery(19, "127.0.0.1", port, "", 0, Value{{"uuid", "hotspot-uuid"}});
    }
    for (const auto& [type, body] : onRouter->receivedRequests()) {
      if (type == 36) pskMessage = body;
    }
    return !pskMessage.is_null();
  }));
  EXPECT_EQ(pskMessage, (Value{{"token", registerString}, {"psk", "level-2-info"}}));

  // Activated, it registers with that token; the front reports it.
  pairing.registerDevice(tokenIn(pskMessage), deviceRecord("sl1", "hotspot-uuid"));
  advanceToStepThree();
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"pass/-1/hotspot-uuid/0", "step/1/sl1/0", "step/2/sl1/0",
                                                         "device/-1/sl1/0", "step/3/sl1/0"}));
  EXPECT_EQ(pairing.bindings(), (std::vector<std::pair<int64_t, std::string>>{{kAPFrontHome, "sl1"}}));
  EXPECT_EQ(capture.events(kVanyxActivatorEventSuccess).size(), 1u);
  expectNoSecretIn(capture.allText());
  onRouter->stop();
  channel().setHKDF("sl1", "");
  config().setBroadcastKey(savedBroadcastKey);
}

TEST_F(SmartActivatorAPTest, TheDriverAsksTheFrontAtEachPassAndEndsTheRunAtItsLimitWithOneFailure) {
  auto& hotspot = makeHotspotDevice({});
  startAPRun(10);
  advance(9.5);
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_FALSE(hotspot.udpReceived().empty());  // the configuration goes out every pass meanwhile
  advance(0.5);  // the pass at the limit
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"device/-1//1512", "step/4//1512"}));
  auto failures = capture.events(kVanyxActivatorEventFailure);
  ASSERT_EQ(failures.size(), 1u);

  // The driver has stopped: no more passes, configuration or reports.
  const size_t heard = hotspot.udpReceived().size();
  advance(10);
  EXPECT_EQ(delegate->calls().size(), 2u);
  EXPECT_EQ(capture.events(kVanyxActivatorEventFailure).size(), 1u);
  EXPECT_EQ(hotspot.udpReceived().size(), heard);
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.list.token").empty());
}


// A stop while the driver still calls the device, and once the device has its credentials and registers:
// one last report with the cancel error, and afterwards neither the device (configuration, credentials)
// nor the cloud (poll, binding) hears of the run. (The sign-out cases are the EZ and QR tables', which
// end the run through the same front; a signed-in user's LAN start-up does not fit this fixture's
// one-interface hotspot phone.)
TEST_F(SmartActivatorAPTest, AStopEndsTheRunOnceAndNeitherTheDeviceNorTheCloudHearsMore) {
  struct Case {
    const char* what;
    bool credentialsSent;
  };
  const Case cases[] = {{"stop while calling the device", false}, {"stop while the device registers", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    token = pairing.issueToken(kAPFrontHome);
    registerString = vanyxsdk_registerString("EU", token.token, token.secret);
    // A TLS device once it announced itself gets its credentials; before that, a device of the older kind
    // hears the configuration in the clear at every pass.
    testbed::SimulatedHotspotDeviceOptions options;
    options.apConfigType = c.credentialsSent ? 1 : 0;
    options.reportsAfterCredentials = {Value{{"stage", 2}, {"status", 0}}};
    auto& hotspot = makeHotspotDevice(options);
    wifi->set(kAPFrontHotspot);
    const size_t before = delegate->calls().size();
    startAPRun(60);
    Value credentials;
    if (c.credentialsSent) {
      credentials = credentialsOf(hotspot);
      ASSERT_TRUE(testbed::waitUntil([&] {
        testbed::drainMainQueue();
        return !cloud().callsTo("vanyx.m.device.list.token").empty();
      }));
      settleCloud();
    } else {
      advance(2);  // a pass of the configuration
      ASSERT_TRUE(testbed::waitUntil([&] { return !hotspot.udpReceived().empty(); }));
    }
    onMain([&] { front->stopConfigWiFi(); });
    const std::string code = std::to_string(VanyxActivatorErrorCodeCancelled);
    const std::vector<std::string> last{"device/-1//" + code, "step/4//" + code};
    auto since = [&] {
      auto all = delegate->calls();
      return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    EXPECT_EQ(since(), last);
    const size_t heard = hotspot.udpReceived().size();
    const size_t polls = cloud().callsTo("vanyx.m.device.list.token").size();

    // The device answers late, or registers and the phone is back on the router: the ended run takes none.
    if (c.credentialsSent) {
      pairing.registerDevice(tokenIn(credentials), deviceRecord("apend" + std::to_string(++n), "uuid-end"));
      wifi->set(kAPFrontRouter);
    } else {
      hotspot.announce("127.0.0.1", testbed::freeUdpPort());
    }
    for (int i = 0; i < 8; ++i) advance(1);
    EXPECT_EQ(since(), last);
    EXPECT_EQ(hotspot.udpReceived().size(), heard);
    EXPECT_EQ(hotspot.tlsReceived(20).size(), c.credentialsSent ? 1u : 0u);
    EXPECT_EQ(cloud().callsTo("vanyx.m.device.list.token").size(), polls);
    EXPECT_TRUE(pairing.bindings().empty());
  }
}

}  // namespace
}  // namespace vanyx
