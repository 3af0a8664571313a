// The AP driver against simulated hotspot and LAN devices on loopback, with a scripted front: the cloud
// search once the phone has left the hotspot, the LAN path (configuration, then activation), the device's
// error reports, the front's time-out and a closed UDP server.
#include "pairing/drivers/ap_pairinger.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/hex.h"
#include "pairing/ap/ap_pairing_device.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_status_listener.h"
#include "testbed/lan/simulated_lan_device.h"
#include "tests/pairing/ap/hotspot_test_support.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

using hotspottest::kHotspotTestPassword;
using testbed::SimulatedHotspotDeviceOptions;

const std::string kAPDriverHotspotSSID = "SmartLife-7A2C";
const std::string kAPDriverRouterSSID = "home";

// The phone's current Wi-Fi network, as a test sets it.
class APDriverWifiSource : public VanyxWifiInfoSource {
 public:
  std::optional<VanyxWifiNetwork> currentNetwork() override {
    std::lock_guard lock(mutex_);
    if (ssid_.empty()) return std::nullopt;
    return VanyxWifiNetwork{ssid_, "aa:bb:cc:dd:ee:ff"};
  }
  void set(std::string ssid) {
    std::lock_guard lock(mutex_);
    ssid_ = std::move(ssid);
  }

 private:
  std::mutex mutex_;
  std::string ssid_;
};

// The scripted front, with the time limit the driver asks about.
class APDriverTestFront : public pairingtest::PairingTestHandler {
 public:
  APDriverTestFront() {
    served.insert(VanyxPairingHandlerOp::isTimeout);
    served.insert(VanyxPairingHandlerOp::pairingDidPassWiFiToSecurityLevelDevice);
  }
  bool isTimeout() override { return timedOut.load(); }
  void pairingDidPassWiFiToSecurityLevelDevice(const std::string& uuid) override { passedWiFi.push_back(uuid); }
  std::vector<std::string> passedWiFi;
  std::atomic<bool> timedOut{false};
};

class APPairingerTest : public hotspottest::HotspotFixture {
 protected:
  void SetUp() override {
    HotspotFixture::SetUp();
    wifi->set(kAPDriverHotspotSSID);
    vanyxsdk_setWifiInfoSource(wifi);
  }
  void TearDown() override {
    onMain([&] { driver->stopPairing(); });
    vanyxsdk_setWifiInfoSource(nullptr);
    channel().setTcpPort(6668);
    HotspotFixture::TearDown();
  }
  void start() {
    onMain([&] {
      VanyxSmartPairConfiguration config;
      config.token = hotspottest::kHotspotTestRegisterString;
      config.ssid = kAPDriverRouterSSID;
      config.password = kHotspotTestPassword;
      config.uid = "user-1";
      config.ecode = "ecode-1";
      config.gwHost = "mq.example";
      driver->setDelegate(front);
      driver->pairingWithConfiguration(config, logTrack);
    });
    // The SSID is read off the main queue; the run goes on once its answer is back.
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return phoneUdpPort() != 0 && driver->apssid() == kAPDriverHotspotSSID;
    }));
  }
  std::vector<uint64_t> reportedSteps() {
    testbed::drainMainQueue();
    std::vector<uint64_t> steps;
    for (const auto& report : front->reports) steps.push_back(report.step);
    return steps;
  }

  std::shared_ptr<APDriverWifiSource> wifi = std::make_shared<APDriverWifiSource>();
  std::shared_ptr<APDriverTestFront> front = std::make_shared<APDriverTestFront>();
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack = std::make_shared<VanyxSmartLogTrackConfiguration>();
  std::shared_ptr<VanyxAPPairinger> driver = std::make_shared<VanyxAPPairinger>();
};

TEST_F(APPairingerTest, LeavingTheHotspotForTheRouterStartsTheCloudSearch) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  auto& device = makeDevice(options);
  front->polls = {{}, {pairingtest::ScriptedPoll::Found, "dev-1", Value{{"devId", "dev-1"}}}};
  start();
  device.announce("127.0.0.1", phoneUdpPort());
  ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 1; }));
  EXPECT_EQ(logTrack->type, "wifi_config_ap_5");
  EXPECT_EQ(driver->apActService()->pairingDevice()->ssid, kAPDriverHotspotSSID);
  EXPECT_TRUE(front->polledTokens.empty());

  // The device has joined the router and the phone follows it.
  wifi->set(kAPDriverRouterSSID);
  advance(2.0);
  EXPECT_EQ(driver->step(), "wifi_change");
  EXPECT_TRUE(driver->apActService()->quit());
  EXPECT_EQ(front->polledTokens, (std::vector<std::string>{"ab12cd34"}));
  advance(2.0);  // the retry
  advance(1.0);  // the second report
  EXPECT_EQ(reportedSteps(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(front->checked, (std::vector<std::string>{"dev-1/ab12cd34"}));
  EXPECT_FALSE(driver->isRunning());
}

TEST_F(APPairingerTest, AnInactiveDeviceOnTheLanIsConfiguredThenActivated) {
  testbed::SimulatedLanDeviceOptions options;
  options.devId = "lan-dev";
  options.host = "127.0.0.2";
  options.unactivated = true;
  testbed::SimulatedLanDevice lanDevice(options);
  ASSERT_TRUE(lanDevice.start());
  channel().setTcpPort(lanDevice.port());
  start();
  lanDevice.sendDiscovery(0, "127.0.0.1", phoneUdpPort(), "", 0);
  ASSERT_TRUE(testbed::waitUntil([&] { return channel().inactiveDevices().contains("lan-dev"); }));
  advance(2.0);  // connects
  ASSERT_TRUE(testbed::waitUntil([] { return channel().hasTcpClientWithDevId("lan-dev"); }));
  advance(2.0);  // configures, then activates
  ASSERT_TRUE(testbed::waitUntil([&] { return lanDevice.receivedRequests().size() >= 2; }));
  const auto requests = lanDevice.receivedRequests();
  EXPECT_EQ(requests[0].first, 1u);
  EXPECT_EQ(requests[0].second, (Value{{"ssid", kAPDriverRouterSSID}, {"passwd", kHotspotTestPassword}}));
  EXPECT_EQ(requests[1].first, 2u);
  EXPECT_EQ(requests[1].second.value("uid", ""), "user-1");
  EXPECT_EQ(requests[1].second.value("mqUrlBak", ""), "mq.example");
  EXPECT_TRUE(requests[1].second["httpUrl"].is_null());
  // The check follows the activation's answer by 2 s.
  ASSERT_TRUE(testbed::waitUntil([&] {
    advance(0.5);
    return !front->checked.empty();
  }));
  EXPECT_EQ(driver->step(), "config");
  EXPECT_EQ(front->checked, (std::vector<std::string>{"lan-dev/ab12cd34"}));
  EXPECT_FALSE(channel().inactiveDevices().contains("lan-dev"));
  lanDevice.stop();
}

TEST_F(APPairingerTest, ADeviceErrorReportIsAcknowledgedEachTimeAndReportedOnce) {
  auto& device = makeDevice({});
  start();
  router->clear();
  for (int i = 0; i < 2; ++i) device.sendErrorReport("127.0.0.1", phoneUdpPort(), Value{{"type", "ap"}, {"errc", 3}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    size_t acks = 0;
    for (const auto& datagram : router->datagrams()) acks += datagram.host == "192.168.175.255";
    testbed::drainMainQueue();
    return acks == 2;
  }));
  // Each report gets its acknowledgement (21); a datagram of the service's own sending may still have been
  // on its way when the first one left, so the order among them is not checked.
  const auto acknowledgements = [&] {
    std::vector<Value> bodies;
    for (const auto& received : device.udpReceived()) {
      if (received.type == 21u) bodies.push_back(received.body);
    }
    return bodies;
  };
  ASSERT_TRUE(testbed::waitUntil([&] { return acknowledgements().size() >= 2; }));
  EXPECT_EQ(acknowledgements(), (std::vector<Value>{Value{{"type", "ap"}}, Value{{"type", "ap"}}}));
  ASSERT_EQ(reportedSteps(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(front->reports[0].error->code, 3);
  EXPECT_EQ(front->reports[0].error->domain, "com.vanyx.activator");
  EXPECT_EQ(front->reports[0].error->message, "wrong password");
  EXPECT_TRUE(driver->isRunning());
  // The acknowledgement ended the service's own sending.
  const size_t sent = router->count();
  advance(4.0);
  EXPECT_EQ(router->count(), sent);
}

TEST_F(APPairingerTest, TheFrontsTimeLimitEndsTheRunAtTheNextPass) {
  start();
  front->timedOut = true;
  advance(2.0);
  ASSERT_EQ(reportedSteps(), (std::vector<uint64_t>{4}));
  EXPECT_EQ(front->reports[0].error->code, 1512);
  EXPECT_FALSE(driver->isRunning());
}

TEST_F(APPairingerTest, AClosedUdpServerIsOpenedAgain) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  auto& device = makeDevice(options);
  start();
  channel().closeUdpServerWithPort(settings.configPort);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    if (phoneUdpPort() != 0) device.announce("127.0.0.1", phoneUdpPort());
    return device.handshakeResult() == 0;
  }));
}

TEST_F(APPairingerTest, AReachabilityChangeAwayFromTheHotspotStopsOnlyAPlainExchange) {
  auto postChange = [] {
    NotificationCenter::defaultCenter().post(kVanyxNetworkReachabilityChangedNotification, nullptr,
                                             Value{{"status", 2}});
  };
  // A security-level device is still being configured over TLS: the change is ignored.
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.sl = 2;
  auto& device = makeDevice(options);
  start();
  device.announce("127.0.0.1", phoneUdpPort());
  ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 1; }));
  wifi->set(kAPDriverRouterSSID);
  postChange();
  EXPECT_FALSE(testbed::waitUntil(
      [&] {
        testbed::drainMainQueue();
        return driver->apActService()->quit();
      },
      std::chrono::milliseconds(300)));

  // A plain run: the phone on another network ends the exchange; the run itself goes on.
  onMain([&] { driver->stopPairing(); });
  driver = std::make_shared<VanyxAPPairinger>();
  wifi->set(kAPDriverHotspotSSID);
  start();
  wifi->set(kAPDriverRouterSSID);
  postChange();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return driver->apActService()->quit();
  }));
  EXPECT_TRUE(driver->isRunning());
}

TEST_F(APPairingerTest, ASecurityLevelDeviceOnTheRouterGetsItsPSKInformation) {
  const std::string messageKey = "0123456789abcdef";
  const Bytes broadcastKey(16, 0x42);
  const Bytes savedBroadcastKey = config().broadcastKey();
  config().setBroadcastKey(broadcastKey);
  front->initKey = vanyxsdk_hexString(messageKey) + "00112233445566778899aabbccddeeff";
  front->pskInfo = Value{{"psk", "level-2-info"}};

  // First stage, on the hotspot: the credentials with the level's registration, then "joined the router".
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.sl = 2;
  options.reportsAfterCredentials = {Value{{"stage", 2}, {"status", 0}}};
  auto& device = makeDevice(options);
  start();
  device.announce("127.0.0.1", phoneUdpPort());
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return !front->passedWiFi.empty();
  }));
  EXPECT_EQ(front->passedWiFi, (std::vector<std::string>{"hotspot-uuid"}));
  EXPECT_EQ(logTrack->type, "wifi_config_ap_7");
  ASSERT_EQ(device.tlsReceived(20).size(), 1u);
  EXPECT_TRUE(device.tlsReceived(20).front().body.contains("reg"));

  // Second stage, on the router: the front continues the flow, the device broadcasts, and the PSK
  // information reaches it under its initial key.
  testbed::SimulatedLanDeviceOptions lanOptions;
  lanOptions.devId = "sl-gw";
  lanOptions.host = "127.0.0.4";
  lanOptions.localKey = messageKey;
  lanOptions.broadcastKey = broadcastKey;
  auto onRouter = device.joinRouter(lanOptions);
  ASSERT_NE(onRouter, nullptr);
  channel().setTcpPort(onRouter->port());
  onMain([&] { driver->continueConfigSecurityLevelDevice(); });
  onRouter->sendDiscovery(19, "127.0.0.1", phoneUdpPort(), "", 0, Value{{"uuid", "hotspot-uuid"}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    for (const auto& [type, body] : onRouter->receivedRequests()) {
      if (type == 36) return true;
    }
    return false;
  }));
  for (const auto& [type, body] : onRouter->receivedRequests()) {
    if (type == 36) {
      EXPECT_EQ(body, (Value{{"token", hotspottest::kHotspotTestRegisterString}, {"psk", "level-2-info"}}));
    }
  }
  EXPECT_EQ(channel().HKDF("sl-gw"), front->initKey);
  onMain([&] { driver->stopPairing(); });
  onRouter->stop();
  channel().setHKDF("sl-gw", "");
  config().setBroadcastKey(savedBroadcastKey);
}

}  // namespace
}  // namespace vanyx
