// The legacy AP v3 runs through the loopback router, decoded by the device's receiver: plain and encrypted
// hotspots, the schedule of direct and broadcast frames, stops in every phase, and no key no encrypted run.
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "pairing/smartlink/legacy_ap_config.h"
#include "pairing/smartlink/smart_config.h"
#include "platform/net/network_interfaces.h"
#include "testbed/pairing/legacy_ap_receiver.h"
#include "testbed/pairing/loopback_datagram_router.h"

namespace vanyx {
namespace {

const Bytes kLegacyTestKey = {'l', 'e', 'g', 'a', 'c', 'y', '-', 'k', 'e', 'y', '-', '1', '6', 'b', 'y', 't'};

class LegacyApConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_setWifiInterfaceName("wlan7");
    VanyxLegacyApSettings settings;
    settings.legacyKey = kLegacyTestKey;
    VanyxLegacyApConfigurator::setSettings(settings);
  }
  void TearDown() override {
    stop_config_wifi_ap();
    clock.advanceSeconds(3);
    EXPECT_EQ(VanyxLegacyApConfigurator::sharedInstance().activeRuns(), 0u);
    VanyxLegacyApConfigurator::setSettings({});
    vanyxsdk_setInterfaceLister({});
    vanyxsdk_setWifiInterfaceName("");
  }
  void phoneAt(std::optional<std::string> ip) {
    vanyxsdk_setInterfaceLister([ip] {
      return std::vector<VanyxInterfaceInfo>{{"wlan7", VanyxInterfaceKind::WiFi, true, ip, std::nullopt, false}};
    });
  }
  // The run's destinations in order, each frame checked by the device's receiver.
  std::vector<std::string> heardHosts(uint32_t expectedCommand) {
    std::vector<std::string> hosts;
    for (const auto& d : router->datagrams()) {
      auto message = testbed::decodeLegacyApFrame(d.payload, kLegacyTestKey);
      EXPECT_TRUE(message);
      if (!message) continue;
      EXPECT_EQ(message->command, expectedCommand);
      EXPECT_EQ(message->body, (Value{{"ssid", "HomeNet"}, {"passwd", "secret12"}, {"token", "EUab12cd34ef56"}}));
      EXPECT_EQ(d.port, 6669);
      hosts.push_back(d.host);
    }
    return hosts;
  }
  void startRun() {
    start_config_wifi_ap("HomeNet", "secret12", "EUab12cd34ef56");
    VanyxLegacyApConfigurator::sharedInstance().activeRuns();  // the run has begun
  }

  ManualClock clock;
  std::shared_ptr<testbed::LoopbackDatagramRouter> router = testbed::LoopbackDatagramRouter::install();
};

TEST_F(LegacyApConfigTest, PlainAndEncryptedHotspotsTwoDirectFramesThenBroadcasts) {
  phoneAt("192.168.4.2");
  startRun();
  clock.advanceSeconds(6.5);
  EXPECT_EQ(heardHosts(1), (std::vector<std::string>{"192.168.4.1", "192.168.4.1", "255.255.255.255", "255.255.255.255"}));
  const std::string json = Value{{"ssid", "HomeNet"}, {"passwd", "secret12"}, {"token", "EUab12cd34ef56"}}.dump();
  EXPECT_EQ(router->datagrams()[0].payload.size(), json.size() + 24);
  stop_config_wifi_ap();
  clock.advanceSeconds(10);
  EXPECT_EQ(router->count(), 4u);

  router->clear();
  phoneAt("192.168.175.23");
  startRun();
  clock.advanceSeconds(2.5);
  EXPECT_EQ(heardHosts(20), (std::vector<std::string>{"192.168.175.1", "192.168.175.1"}));
}

TEST_F(LegacyApConfigTest, StopsEndRunsInEveryPhaseAndDoNotLeakIntoTheNextRun) {
  // During the address wait: nothing is ever sent.
  phoneAt(std::nullopt);
  startRun();
  clock.advanceSeconds(3);
  stop_config_wifi_ap();
  phoneAt("192.168.4.2");
  clock.advanceSeconds(5);
  EXPECT_EQ(router->count(), 0u);
  EXPECT_EQ(VanyxLegacyApConfigurator::sharedInstance().activeRuns(), 0u);

  // After the first direct frame: no second one, no broadcast.
  startRun();
  EXPECT_EQ(router->count(), 1u);
  stop_config_wifi_ap();
  clock.advanceSeconds(10);
  EXPECT_EQ(router->count(), 1u);

  // The earlier stop does not touch a new run.
  startRun();
  clock.advanceSeconds(4.5);
  EXPECT_EQ(router->count(), 4u);
}

TEST_F(LegacyApConfigTest, AnEncryptedRunWithoutAKeySendsNothing) {
  VanyxLegacyApConfigurator::setSettings({});
  phoneAt("192.168.175.23");
  startRun();
  clock.advanceSeconds(5);
  EXPECT_EQ(router->count(), 0u);
  EXPECT_EQ(VanyxLegacyApConfigurator::sharedInstance().activeRuns(), 0u);
}

TEST(LegacyApFrame, HexTextAndEmptyBody) {
  EXPECT_EQ(vanyxsdk_legacyApTextFromHex("48656c6c6f"), "Hello");
  EXPECT_EQ(vanyxsdk_legacyApTextFromHex("4G41"), std::string("\x04\x41"));
  EXPECT_FALSE(vanyxsdk_legacyApTextFromHex("ff"));
  auto empty = vanyxsdk_legacyApRequestData(1, Value(), false, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 24u);
  EXPECT_EQ((*empty)[15], 8);
}

}  // namespace
}  // namespace vanyx
