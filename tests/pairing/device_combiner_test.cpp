// The combiner over the LAN channel's real inactive-device table, filled by simulated devices' discovery
// datagrams on loopback, and its requests answered by such a device over TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lan/socket_channel.h"
#include "pairing/device_combiner.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

class DeviceCombinerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel().removeAllInactiveDevice();
    channel().setUdpBindAddress("127.0.0.1");
    udpPort = testbed::freeUdpPort();
    channel().initUdpServerWithPort(udpPort);
  }
  void TearDown() override {
    channel().closeAllTcpClient();
    channel().closeUdpServerWithPort(udpPort);
    channel().removeAllInactiveDevice();
    channel().setTcpPort(6668);
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }

  // A device announcing itself as not active with the given record entries; waits until the table has it.
  std::unique_ptr<testbed::SimulatedLanDevice> announce(const std::string& devId, const Value& extra,
                                                        const std::string& version = "3.3") {
    testbed::SimulatedLanDeviceOptions options;
    options.devId = devId;
    options.version = version;
    options.unactivated = true;
    auto device = std::make_unique<testbed::SimulatedLanDevice>(options);
    EXPECT_TRUE(device->start());
    device->sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0, extra);
    EXPECT_TRUE(testbed::waitUntil([&] { return channel().inactiveDevices().contains(devId); })) << devId;
    return device;
  }

  uint16_t udpPort = 0;
  VanyxDeviceCombiner combiner;
};

TEST_F(DeviceCombinerTest, LookUpsOverTheTable) {
  // Empty table: no device, but any non-empty id counts as old.
  EXPECT_FALSE(combiner.getInactiveDevice());
  EXPECT_FALSE(combiner.getZigbeeInactiveDevice());
  EXPECT_FALSE(combiner.getInactiveDeviceWithProductId("p1"));
  EXPECT_TRUE(combiner.isOldInactiveDevice("ghost"));
  EXPECT_FALSE(combiner.isOldInactiveDevice(""));

  auto plain = announce("plain1", {{"token", false}, {"productKey", "p1"}, {"version", ""}});
  auto tokenA = announce("tokA", {{"token", true}, {"productKey", "p2"}, {"version", "v3.3"}, {"sl", 2}});
  EXPECT_EQ(combiner.getInactiveDevice(), "plain1");
  EXPECT_EQ(combiner.getZigbeeInactiveDevice(), "tokA");
  EXPECT_EQ(combiner.getZigbeeInactiveDeviceWithDevice("plain1"), "tokA");  // falls back to any token device
  EXPECT_EQ(combiner.getInactiveDeviceWithProductId("p2"), "tokA");
  EXPECT_FALSE(combiner.getInactiveDeviceWithProductId("p1"));
  EXPECT_FALSE(combiner.getInactiveDeviceWithProductId(""));

  struct ByDevice {
    std::string devId, productId;
    std::optional<std::string> expected;
  };
  const std::vector<ByDevice> byDevice = {
      {"tokA", "p2", "tokA"},   {"plain1", "p1", std::nullopt},  // "token" false: no search by product
      {"tokA", "p1", std::nullopt}, {"", "p2", "tokA"}, {"tokA", "", std::nullopt},
  };
  for (const auto& c : byDevice) {
    EXPECT_EQ(combiner.getInactiveDeviceWithDevice(c.devId, c.productId), c.expected) << c.devId << "/" << c.productId;
  }

  EXPECT_TRUE(combiner.isOldInactiveDevice("plain1"));  // empty version
  EXPECT_FALSE(combiner.isOldInactiveDevice("tokA"));
  EXPECT_EQ(combiner.getLpvFromGwId("tokA"), "3.3");
  EXPECT_EQ(combiner.getLpvFromGwId("plain1"), "");
  EXPECT_FALSE(combiner.getLpvFromGwId("ghost"));
  EXPECT_EQ(combiner.getSLFromGwId("tokA"), Value(2));
  EXPECT_TRUE(combiner.isNeedTokenInactiveDevice("tokA"));
  EXPECT_FALSE(combiner.isNeedTokenInactiveDevice("plain1"));
}

TEST_F(DeviceCombinerTest, ConnectsAndSendsTheWifiRequestToTheAnnouncedDevice) {
  auto device = announce("dev33", {{"token", true}, {"productKey", "p3"}});
  channel().setTcpPort(device->port());
  combiner.connectToInactiveDevice("ghost");  // no record: nothing opens
  combiner.connectToInactiveDevice("dev33");
  ASSERT_TRUE(testbed::waitUntil([] { return channel().hasTcpClientWithDevId("dev33"); }));

  std::atomic<int> answers{0};
  combiner.configureDevice("dev33", "HomeNet", "secret12", [&](const Value&) { ++answers; },
                           [&](const VanyxError&) { answers += 100; });
  ASSERT_TRUE(testbed::waitUntil([&] { return answers.load() != 0; }));
  EXPECT_EQ(answers.load(), 1);
  auto requests = device->receivedRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().first, 1u);
  EXPECT_EQ(requests.back().second, (Value{{"ssid", "HomeNet"}, {"passwd", "secret12"}}));
}

}  // namespace
}  // namespace vanyx
