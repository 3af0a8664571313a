// The EZ, multi and QR drivers with a scripted front: an old device on the LAN is connected, checked, reset
// and activated (the device reads the activation body), a new one is found by the cloud search, a multi
// run reports each online device once, and QR starts the smart link only when asked and not after a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "lan/socket_channel.h"
#include "pairing/drivers/ez_pairinger.h"
#include "pairing/drivers/qr_code_pairinger.h"
#include "pairing/smartlink/smart_link_sender.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/pairing/loopback_datagram_router.h"
#include "testbed/pairing/smart_link_decoder.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"
#include "tests/pairing/drivers/pairing_test_handler.h"
#include "tests/pairing/pairing_test_support.h"

namespace vanyx {
namespace {

// The string splits into the region EU, the eight-character token ab12cd34 and the four-character
// secret ef56. The front is handed only the token, which is why later checks look for ab12cd34
// while the smart link is checked for the whole string.
const std::string kEzTestRegister = "EUab12cd34ef56";

// Runs one driver at a time over loopback sockets. The socket channel and the smart link sender
// are shared by the whole process, so the inactive-device table is emptied both before and after a
// test, and a device or connection left behind would otherwise show up in the next one. Timers
// follow the manual clock, while socket traffic takes real time and is awaited with waitUntil().
class EzDriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel().removeAllInactiveDevice();
    channel().setUdpBindAddress("127.0.0.1");
    udpPort = testbed::freeUdpPort();
    channel().initUdpServerWithPort(udpPort);
  }
  void TearDown() override {
    // The driver is still null when a test fails before start(). The stop comes first so that no
    // driver is searching while the channel underneath it is closed.
    vanyxsdk_dispatch_sync_on_main_thread([&] {
      if (driver) driver->stopPairing();
    });
    // The last QR test leaves its smart link running on purpose, so for that run this is the check
    // that a stop ends it.
    EXPECT_FALSE(VanyxSmartLinkSender::sharedInstance().isRunning());
    channel().closeAllTcpClient();
    channel().closeUdpServerWithPort(udpPort);
    channel().removeAllInactiveDevice();
    // A test may have pointed the channel at a simulated device's own port; the setting outlives
    // the fixture unless it is put back.
    channel().setTcpPort(6668);
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  void onMain(const std::function<void()>& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }
  // Moving the clock makes timers due, and draining the queue then runs what they posted to the
  // main thread, so a test can check the results straight after the call.
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  // Takes over the driver and drops the previous one, so a test that starts several stops each
  // before making the next. The token and the ecode differ on purpose, which lets a test tell
  // which of them ended up in a message.
  void start(std::shared_ptr<VanyxCorePairinger> made, bool ezDual = false) {
    driver = std::move(made);
    onMain([&] {
      VanyxSmartPairConfiguration config;
      config.token = kEzTestRegister;
      config.ssid = "HomeNet";
      config.password = "secret12";
      config.uid = "uid-1";
      config.ecode = "ecode-1";
      config.gwHost = "mq.example.test";
      config.domainDic = Value{{"gwApiUrl", "https://api.example.test"}};
      config.enableEzDual = ezDual;
      // The delegate has to be set before pairing starts: the QR driver polls the front at once,
      // inside pairingWithConfiguration().
      driver->setDelegate(handler);
      driver->pairingWithConfiguration(config, nullptr);
    });
  }

  ManualClock clock;
  // Installed while the fixture is built, before a driver exists, so the smart link's datagrams
  // are collected here from the first one on.
  std::shared_ptr<testbed::LoopbackDatagramRouter> router = testbed::LoopbackDatagramRouter::install();
  std::shared_ptr<pairingtest::PairingTestHandler> handler = std::make_shared<pairingtest::PairingTestHandler>();
  std::shared_ptr<VanyxCorePairinger> driver;
  uint16_t udpPort = 0;
};

// Follows the local chain in steps of 2 s: connect, then gateway check and reset, then the
// activation request, then the status check.
TEST_F(EzDriversTest, AnOldDeviceOnTheLanIsConnectedCheckedResetAndActivated) {
  testbed::SimulatedLanDeviceOptions options;
  options.devId = "old1";
  options.version = "3.1";
  options.unactivated = true;
  testbed::SimulatedLanDevice device(options);
  ASSERT_TRUE(device.start());
  channel().setTcpPort(device.port());
  // The announcement carries an empty version. The next test announces 3.3 instead, and that
  // device is never connected, so this value is what leads the driver into the local chain.
  device.sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0, Value{{"version", ""}});
  // The announcement arrives over a real socket. Starting the driver before the device is in the
  // table could let the first search find nothing and shift the later steps by 2 s.
  ASSERT_TRUE(testbed::waitUntil([] { return channel().inactiveDevices().contains("old1"); }));
  // Makes checkGatewayInfo() answer with success; the reset expected below comes after that
  // answer.
  handler->cloudKnowsGateway = true;
  VanyxLogSettings::setForwardingEnabled(true);
  // Capturing begins before the driver starts, so the search for secrets at the end covers the
  // whole run.
  pairingtest::EventCapture capture;

  start(std::make_shared<VanyxEZPairinger>());
  EXPECT_EQ(driver->step(), "token");
  advance(2);  // first search: connect
  ASSERT_TRUE(testbed::waitUntil([] { return channel().hasTcpClientWithDevId("old1"); }));
  advance(2);  // second search: the connected device leaves the table, the chain begins
  EXPECT_EQ(driver->step(), "tcp_connect");
  EXPECT_FALSE(channel().inactiveDevices().contains("old1"));
  EXPECT_EQ(handler->gatewayChecks, std::vector<std::string>{"old1"});
  EXPECT_EQ(handler->resets, std::vector<std::string>{"old1"});
  advance(2);  // activation request
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return driver->step() == "activate";
  }));
  ASSERT_TRUE(testbed::waitUntil([&] { return !device.receivedRequests().empty(); }));
  const auto requests = device.receivedRequests();
  // The first half of the pair is the request type: 2 for this activation, against 12 for the bind
  // of a wired gateway.
  EXPECT_EQ(requests.back().first, 2u);
  const Value body = requests.back().second;
  EXPECT_EQ(body["uid"], "uid-1");
  // The device gets the user's ecode as its token, not the register string that the smart link
  // carries.
  EXPECT_EQ(body["token"], "ecode-1");
  EXPECT_EQ(body["httpUrl"], "https://api.example.test");
  EXPECT_EQ(body["mqUrl"], "mq.example.test");
  // The configuration names a single host, so the backup address repeats it.
  EXPECT_EQ(body["mqUrlBak"], "mq.example.test");
  EXPECT_TRUE(body["timeZone"].is_string());
  advance(2);
  // After a local activation the driver asks about the device by id and token. The cloud search by
  // token alone is not used, hence no polled tokens.
  EXPECT_EQ(handler->checked, std::vector<std::string>{"old1/ab12cd34"});
  EXPECT_TRUE(handler->polledTokens.empty());

  // The smart link carried the whole register string.
  testbed::SmartLinkDecoder decoder;
  auto heard = decoder.decodeMulticast(decoder.multicastGroups(router->datagrams()));
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->token, kEzTestRegister);
  EXPECT_EQ(heard->password, "secret12");

  // Nothing secret reached the log: not the router's password, the user's ecode nor the register string.
  const std::string logs = capture.allText();
  VanyxLogSettings::setForwardingEnabled(false);
  // Shows that the capture did receive the activation's log lines; with an empty log the search
  // for secrets would pass without proving anything.
  EXPECT_NE(logs.find("EZ 2.0 activateDevice tcp request"), std::string::npos);
  for (const char* secret : {"secret12", "ecode-1", "ab12cd34"}) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(EzDriversTest, ANewDeviceIsFoundByTheCloudSearchAndReportedAtStepsOneAndTwo) {
  testbed::SimulatedLanDeviceOptions options;
  options.devId = "new1";
  testbed::SimulatedLanDevice device(options);
  ASSERT_TRUE(device.start());
  device.sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0, Value{{"version", "3.3"}});
  ASSERT_TRUE(testbed::waitUntil([] { return channel().inactiveDevices().contains("new1"); }));
  // The search at 2 s takes the Retry and reports nothing, the one at 4 s takes the Found and
  // leads to the report at step 1.
  handler->polls = {{pairingtest::ScriptedPoll::Retry, "", Value()},
                    {pairingtest::ScriptedPoll::Found, "new1", Value{{"id", "new1"}, {"isOnline", true}}}};
  start(std::make_shared<VanyxEZPairinger>());
  advance(2);
  EXPECT_EQ(handler->polledTokens.size(), 1u);
  advance(2);
  ASSERT_EQ(handler->reports.size(), 1u);
  EXPECT_EQ(handler->reports[0].step, 1u);
  EXPECT_FALSE(driver->isRunning());
  EXPECT_FALSE(VanyxSmartLinkSender::sharedInstance().isRunning());  // the stop ended the smart link
  // The report at step 2 follows 1 s after step 1, although the driver has already stopped: the
  // stop must not cancel it.
  advance(1);
  ASSERT_EQ(handler->reports.size(), 2u);
  EXPECT_EQ(handler->reports[1].step, 2u);
  // The device was in the inactive table all along, yet the driver never opened a connection to
  // it.
  EXPECT_EQ(device.connectionCount(), 0);
}

TEST_F(EzDriversTest, MultiReportsEachOnlineDeviceOnceAndKeepsRunning) {
  const Value m1 = {{"id", "m1"}, {"isOnline", true}, {"meshId", ""}};
  const Value m2Offline = {{"id", "m2"}, {"isOnline", false}};
  const Value m2 = {{"id", "m2"}, {"isOnline", true}, {"meshId", "mesh9"}};
  // This operation is not in the handler's default set. The handler does not record it either, so
  // the mesh route of m2 shows only in its absence from the updates.
  handler->served.insert(VanyxPairingHandlerOp::meshSubDeviceDataUpdate);
  // Traced through the four passes: m1 is online and reported, m2 is offline and skipped, m1 is a
  // repeat and ignored, m2 is now online and reported. An offline answer must therefore not mark a
  // device as done.
  handler->polls = {{pairingtest::ScriptedPoll::Found, "m1", m1},
                    {pairingtest::ScriptedPoll::Found, "m2", m2Offline},
                    {pairingtest::ScriptedPoll::Found, "m1", m1},
                    {pairingtest::ScriptedPoll::Found, "m2", m2}};
  start(std::make_shared<VanyxMultiPairinger>());
  // Calls the search directly, one scripted answer per pass, without moving the clock. Both step 1
  // reports are thus recorded before either step 2 report falls due in the next second.
  for (int pass = 0; pass < 4; ++pass) onMain([&] { driver->deviceActive(driver->token()); });
  advance(1);
  std::vector<std::pair<uint64_t, std::string>> reported;
  for (const auto& r : handler->reports) reported.emplace_back(r.step, r.result["id"].get<std::string>());
  EXPECT_EQ(reported, (std::vector<std::pair<uint64_t, std::string>>{{1, "m1"}, {1, "m2"}, {2, "m1"}, {2, "m2"}}));
  EXPECT_EQ(handler->updates, std::vector<std::string>{"m1"});  // m2 went to its mesh
  EXPECT_TRUE(driver->isRunning());
  EXPECT_EQ(driver->step(), "online");
}

TEST_F(EzDriversTest, QrStartsTheSmartLinkOnlyWhenAskedAndNotAfterAStop) {
  start(std::make_shared<VanyxQRCodePairinger>(), false);
  EXPECT_EQ(handler->polledTokens.size(), 1u);  // the search starts at once
  // Goes past the 60 s after which the smart link would start, to show that without enableEzDual
  // nothing is sent.
  advance(61);
  EXPECT_EQ(router->count(), 0u);
  onMain([&] { driver->stopPairing(); });

  start(std::make_shared<VanyxQRCodePairinger>(), true);
  advance(30);
  onMain([&] { driver->stopPairing(); });
  // 30 s before the stop and 40 s after it make 70 s, so a start timer that survived the stop
  // would have fired by now.
  advance(40);
  EXPECT_EQ(router->count(), 0u);

  start(std::make_shared<VanyxQRCodePairinger>(), true);
  // Half a second past the 60 s mark, enough for the delayed start to have run.
  advance(60.5);
  EXPECT_TRUE(VanyxSmartLinkSender::sharedInstance().isRunning());
  EXPECT_GT(router->count(), 0u);
}

}  // namespace
}  // namespace vanyx
