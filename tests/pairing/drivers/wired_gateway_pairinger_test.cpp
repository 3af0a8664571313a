// The wired gateway driver against gateways announcing themselves on loopback: the plain bind of a gateway
// up to 3.4, only the configured gateway ever bound, and a too short initial key failing the bind info.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "lan/socket_channel.h"
#include "pairing/drivers/wired_gateway_pairinger.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

// Sixteen characters, used on both sides: as the channel's first configured key and as the
// simulated gateway's local key. If the two differed, the gateway could not read the bind request.
const std::string kWiredTestActivationKey = "activation-key16";

// Lets simulated gateways announce themselves to the shared socket channel and runs one driver
// against them. The channel's keys, bind address and UDP server must be set up before announce()
// is called, because that call sends to the bound port and waits for the channel to list the
// gateway.
class WiredGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel().removeAllInactiveDevice();
    channel().setUdpBindAddress("127.0.0.1");
    // Type 12 goes under the LAN activation key: the simulated gateway holds it as its key.
    channel().configKeys(Bytes(kWiredTestActivationKey.begin(), kWiredTestActivationKey.end()), Bytes(16, 2),
                         Bytes(16, 3));
    udpPort = testbed::freeUdpPort();
    channel().initUdpServerWithPort(udpPort);
  }
  void TearDown() override {
    // The driver is created together with the fixture, so unlike in the EZ fixture there is no
    // null case here.
    onMain([&] { driver->stopPairing(); });
    channel().closeAllTcpClient();
    channel().closeUdpServerWithPort(udpPort);
    channel().removeAllInactiveDevice();
    channel().setTcpPort(6668);
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  void onMain(const std::function<void()>& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  // Returns once the channel has listed the gateway, so a driver started afterwards finds it in
  // its first search. The caller keeps the returned object for as long as the gateway should be
  // there, and sets the channel's TCP port itself, since each gateway has its own. EXPECT is used
  // because a fatal gtest assertion cannot stand in a function that returns a value.
  std::unique_ptr<testbed::SimulatedLanDevice> announce(const std::string& devId, const std::string& version) {
    testbed::SimulatedLanDeviceOptions options;
    options.devId = devId;
    options.version = version;
    options.localKey = kWiredTestActivationKey;
    auto device = std::make_unique<testbed::SimulatedLanDevice>(options);
    EXPECT_TRUE(device->start());
    device->sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0,
                          Value{{"token", true}, {"version", version}, {"productKey", "gwp"}});
    EXPECT_TRUE(testbed::waitUntil([&] { return channel().inactiveDevices().contains(devId); }));
    return device;
  }
  // An empty gwId lets the driver take the gateway it finds; a filled one limits it to that id.
  void start(const std::string& gwId) {
    onMain([&] {
      VanyxSmartPairConfiguration config;
      config.token = "EUab12cd34ef56";
      config.gwId = gwId;
      driver->setDelegate(handler);
      driver->pairingWithConfiguration(config, nullptr);
    });
  }

  ManualClock clock;
  uint16_t udpPort = 0;
  std::shared_ptr<pairingtest::PairingTestHandler> handler = std::make_shared<pairingtest::PairingTestHandler>();
  std::shared_ptr<VanyxWiredGatewayPairinger> driver = std::make_shared<VanyxWiredGatewayPairinger>();
};

TEST_F(WiredGatewayTest, APlainBindCarriesTheTokenThenTheCloudFollowUpRuns) {
  auto gateway = announce("gw33", "3.3");
  channel().setTcpPort(gateway->port());
  start("");
  advance(2);  // connect
  ASSERT_TRUE(testbed::waitUntil([] { return channel().hasTcpClientWithDevId("gw33"); }));
  advance(2);  // bind
  // The answer to the bind comes back over a real socket and is handled on the main queue, so the
  // queue is drained on each look until the driver has taken note of it.
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return driver->hasActivate();
  }));
  ASSERT_TRUE(testbed::waitUntil([&] { return !gateway->receivedRequests().empty(); }));
  EXPECT_EQ(gateway->receivedRequests().back().first, 12u);
  // The gateway is sent the whole register string, whereas the cloud follow-up below asks with the
  // token part ab12cd34 alone.
  EXPECT_EQ(gateway->receivedRequests().back().second, (Value{{"token", "EUab12cd34ef56"}}));
  EXPECT_EQ(driver->step(), "bind");
  advance(2);
  EXPECT_EQ(handler->polledTokens, std::vector<std::string>{"ab12cd34"});
}

TEST_F(WiredGatewayTest, OnlyTheConfiguredGatewayIsEverBound) {
  auto stranger = announce("strangerGw", "3.3");
  channel().setTcpPort(stranger->port());
  start("myGw");
  // Two rounds are as long as the plain bind needs to connect and to send its request, so a driver
  // willing to bind the stranger would have done both.
  advance(2);
  advance(2);
  // A connection would be made in real time, not on the manual clock, so it gets a moment to show
  // up before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stranger->connectionCount(), 0);
  EXPECT_FALSE(driver->hasActivate());
  EXPECT_FALSE(handler->polledTokens.empty());  // the cloud follow-up instead
}

TEST_F(WiredGatewayTest, AShortInitialKeyFailsTheBindInfo) {
  auto gateway = announce("gw35", "3.5");
  handler->initKey = "0011223344556677";  // 16 hex characters: 8 bytes, not a key
  // Sets the delegate through which the driver fetches the initial key. The clock is not moved
  // afterwards, so bindToken() is tested on its own, without a search round.
  start("gw35");
  std::optional<VanyxError> failed;
  bool succeeded = false;
  onMain([&] {
    // The handler answers the key request within the call, so the outcome is known when onMain()
    // returns and the queue need not be drained.
    driver->bindToken("gw35", "EUab12cd34ef56", "", [&](const Value&) { succeeded = true; },
                      [&](const VanyxError& e) { failed = e; });
  });
  EXPECT_EQ(handler->initKeyRequests, std::vector<std::string>{"gw35"});
  EXPECT_FALSE(succeeded);
  ASSERT_TRUE(failed);
  // The failure must leave no derived key behind for this gateway, and nothing may have been sent
  // to it.
  EXPECT_FALSE(channel().HKDF("gw35"));
  EXPECT_TRUE(gateway->receivedRequests().empty());
}

}  // namespace
}  // namespace vanyx
