// The ELink driver against an ELink device on loopback: the subnet and limited-broadcast requests every 2 s
// carry the register string, a matching answer ends them, another token does not, and a stop ends all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "lan/socket_channel.h"
#include "pairing/drivers/elink_pairinger.h"
#include "platform/net/network_interfaces.h"
#include "testbed/pairing/elink_responder.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

const Bytes kElinkTestSendKey = {'s', 'e', 'n', 'd', '-', 'k', 'e', 'y', '-', 'e', 'l', 'i', 'n', 'k', '1', '6'};
const std::string kElinkTestRegister = "EUab12cd34ef56";

class ElinkPairingerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_setWifiInterfaceName("wlan7");
    // The phone at 127.0.0.9: the subnet address is 127.0.0.255, where the device listens.
    vanyxsdk_setInterfaceLister([] {
      return std::vector<VanyxInterfaceInfo>{{"wlan7", VanyxInterfaceKind::WiFi, true, "127.0.0.9", std::nullopt, false}};
    });
    channel().setUdpBindAddress("127.0.0.1");
    channel().configKeys(Bytes(16, 1), Bytes(16, 2), kElinkTestSendKey);
    port = testbed::freeUdpPort();
    VanyxELinkPairinger::setSettings({port, "127.0.0.3"});
  }
  void TearDown() override {
    vanyxsdk_dispatch_sync_on_main_thread([&] { driver->stopPairing(); });
    VanyxELinkPairinger::setSettings({});
    vanyxsdk_setInterfaceLister({});
    vanyxsdk_setWifiInterfaceName("");
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  void start() {
    vanyxsdk_dispatch_sync_on_main_thread([&] {
      VanyxSmartPairConfiguration config;
      config.token = kElinkTestRegister;
      driver->setDelegate(handler);
      driver->pairingWithConfiguration(config, nullptr);
    });
  }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }

  ManualClock clock;
  uint16_t port = 0;
  std::shared_ptr<pairingtest::PairingTestHandler> handler = std::make_shared<pairingtest::PairingTestHandler>();
  std::shared_ptr<VanyxELinkPairinger> driver = std::make_shared<VanyxELinkPairinger>();
};

TEST_F(ElinkPairingerTest, RequestsCarryTheRegisterStringUntilAMatchingAnswer) {
  testbed::ElinkResponder device("127.0.0.255", port, kElinkTestSendKey);
  ASSERT_TRUE(device.start());
  device.setAnswerToken("EUzz99yy88xx77");  // another run's token: the driver goes on
  // The limited-broadcast loop, pointed at a listener of its own that only listens.
  testbed::ElinkResponder broadcast("127.0.0.3", port, kElinkTestSendKey);
  ASSERT_TRUE(broadcast.start());
  broadcast.setAnswering(false);
  start();
  EXPECT_EQ(driver->hostIp(), "127.0.0.255");
  ASSERT_TRUE(testbed::waitUntil([&] { return device.requests().size() == 1; }));
  EXPECT_EQ(device.requests()[0], (Value{{"ssid", ""}, {"passwd", ""}, {"token", kElinkTestRegister}}));
  advance(2);
  ASSERT_TRUE(testbed::waitUntil([&] { return device.requests().size() == 2; }));
  ASSERT_TRUE(testbed::waitUntil([&] { return broadcast.requests().size() == 2; }));
  for (const auto& request : broadcast.requests()) {
    EXPECT_EQ(request, (Value{{"ssid", ""}, {"passwd", ""}, {"token", kElinkTestRegister}}));
  }
  testbed::drainMainQueue();
  EXPECT_FALSE(driver->quit());

  device.setAnswerToken("");
  advance(2);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return driver->quit();
  }));
  // A request of the last round may still be on its way to a listener: both have read what was sent.
  vanyxsdk_settleTaskLines();
  ASSERT_TRUE(testbed::waitUntil([&] { return device.idle() && broadcast.idle(); }));
  const size_t heard = device.requests().size();
  const size_t heardByBroadcast = broadcast.requests().size();
  advance(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(device.requests().size(), heard);
  EXPECT_EQ(broadcast.requests().size(), heardByBroadcast);  // the answer ends both loops
  EXPECT_TRUE(handler->reports.empty());
}

TEST_F(ElinkPairingerTest, WaitsForAnAddressAndAStopEndsEverything) {
  vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
  testbed::ElinkResponder device("127.0.0.255", port, kElinkTestSendKey);
  ASSERT_TRUE(device.start());
  device.setAnswering(false);
  start();
  advance(4);
  EXPECT_TRUE(device.requests().empty());
  vanyxsdk_setInterfaceLister([] {
    return std::vector<VanyxInterfaceInfo>{{"wlan7", VanyxInterfaceKind::WiFi, true, "127.0.0.9", std::nullopt, false}};
  });
  advance(2);
  ASSERT_TRUE(testbed::waitUntil([&] { return device.requests().size() == 1; }));
  vanyxsdk_dispatch_sync_on_main_thread([&] { driver->stopPairing(); });
  advance(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(channel().boundUdpPort(port), 0);
}

}  // namespace
}  // namespace vanyx
