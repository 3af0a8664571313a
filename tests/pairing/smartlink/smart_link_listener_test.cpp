// A device's listener for a smart link kept on loopback: the real sender's run reaches it through the
// loopback router with only the broadcast stream forwarded, and a stream whose head announces an empty
// block is heard as nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/clock.h"
#include "pairing/smartlink/smart_config.h"
#include "pairing/smartlink/smart_link_sender.h"
#include "testbed/pairing/loopback_datagram_router.h"
#include "testbed/pairing/smart_link_listener.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

class SmartLinkListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = VanyxSmartLinkSender::settings();
    VanyxSmartLinkSettings onLoopback = defaults;
    onLoopback.broadcastHost = "127.0.0.1";
    onLoopback.broadcastPort = listener.port();
    VanyxSmartLinkSender::setSettings(onLoopback);
    router->map("127.0.0.1", listener.port(), "127.0.0.1", listener.port());
  }
  void TearDown() override {
    stop_config_wifi();
    EXPECT_FALSE(VanyxSmartLinkSender::sharedInstance().isRunning());
    VanyxSmartLinkSender::setSettings(defaults);
  }
  // Sends datagrams of the given lengths to the listener, as any program on this machine could.
  void sendLengths(const std::vector<uint16_t>& lengths) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<uint8_t> zeros(1024, 0);
    for (uint16_t length : lengths) {
      sendto(fd, zeros.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    ::close(fd);
  }

  ManualClock clock;
  testbed::SmartLinkListener listener;
  std::shared_ptr<testbed::LoopbackDatagramRouter> router = testbed::LoopbackDatagramRouter::install();
  VanyxSmartLinkSettings defaults;
};

TEST_F(SmartLinkListenerTest, ARunKeptOnLoopbackIsHeardFromItsBroadcastStreamAlone) {
  start_config_wifi("DemoNet", "wifi-pass-9", "EUab12cd34ef56");
  std::optional<testbed::SmartLinkCredentials> heard;
  for (int second = 0; second < 20 && !heard; ++second) {
    clock.advanceSeconds(1);
    testbed::waitUntil([&] { return (heard = listener.poll()).has_value(); }, std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, (testbed::SmartLinkCredentials{"DemoNet", "wifi-pass-9", "EUab12cd34ef56"}));
  // Only the broadcast stream left the process: the multicast groups carry the data in their addresses.
  size_t broadcasts = 0;
  for (const auto& d : router->datagrams()) broadcasts += d.port == listener.port() ? 1 : 0;
  EXPECT_GT(broadcasts, 0u);
  EXPECT_EQ(router->forwardedCount(), broadcasts);
  EXPECT_EQ(listener.heardCount(), 0u) << "an answer starts a fresh hearing";
}

TEST_F(SmartLinkListenerTest, AHeadAnnouncingAnEmptyBlockIsHeardAsNothing) {
  // Preamble, then a head of total 0 with its correct CRC (CRC-8 of a zero byte is 0).
  sendLengths({1, 3, 6, 10, 0x10, 0x20, 0x30, 0x40, 0x80, 0x80});
  ASSERT_TRUE(testbed::waitUntil([&] {
    EXPECT_FALSE(listener.poll());
    return listener.heardCount() == 10;
  }));
}

}  // namespace
}  // namespace vanyx
