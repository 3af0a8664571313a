// The README's first lines on the real broker: sign in, open the home and publish a DP at once, while the
// MQTT connection that the sign-in opens is not up yet (the channel's queue is held, so the connection
// starts only when the test lets it). The publish waits for that connection and reaches the device over
// MQTT; when the connection is still being opened at the end of the wait, it goes over the cloud's HTTP
// road; when another road of the device's plan opens meanwhile, it goes over that road at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "cloud_api/core_credential_holder.h"
#include "device/pipelines.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/outside_wait.h"
#include "home/api/smart_home.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/net/network_interfaces.h"
#include "sdk/env_config.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

constexpr int64_t kHome = 5300;
constexpr const char* kLight = "signinlight1";

class PublishAtSignInTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    letEverySessionIntoBroker(*broker);
    homes.addHome({{"gid", kHome}, {"name", "Town flat"}, {"role", 1}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    Value light = testbed::WorldHomes::sampleDevice(kLight, "prodLight");
    light["communication"]["communicationModes"] = {{{"type", 1}, {"pv", 2.2}}};  // the cloud's MQTT only
    light["cloudOnline"] = true;  // with a plan the cloud says so here
    homes.addDevice(kHome, light);
    testbed::SimulatedMqttDeviceOptions device;
    device.devId = kLight;
    device.pv = 2.2;
    device.userName = "sim-device";
    device.password = "sim-password";
    sim = std::make_unique<testbed::SimulatedMqttDevice>(*broker, device);
    // The cloud takes the HTTP DP publish (it is asked for it only when MQTT cannot carry the command).
    fixture.cloud().on("vanyx.m.device.dp.publish", "1.0",
                       [](const testbed::CloudCall&) { return testbed::CloudReply::ok(true); });
  }
  void TearDown() override {
    letConnectionStart();
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  // Holds the channel's queue, on which the MQTT login builds its connection, until letConnectionStart().
  void holdConnectionBack() {
    channel().internalQueue()->async([held = released.get_future().share()] {
      VanyxWaitOutsideQueues outside;  // the manual clock does not wait for it
      held.wait();
    });
  }
  void letConnectionStart() {
    if (!releasedYet.exchange(true)) released.set_value();
  }
  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  void openHome() {
    std::promise<bool> built;
    VanyxSmartHome::homeWithHomeId(kHome)->getHomeDataWithSuccess([&](const VanyxHomeModelPtr&) { built.set_value(true); },
                                                                   [&](const VanyxError&) { built.set_value(false); });
    ASSERT_TRUE(built.get_future().get());
  }

  // "ok" or the failure's code and message; empty while the publish has not ended.
  struct Ended {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool onMain = true;
    void add(std::string line) {
      std::lock_guard lock(mutex);
      onMain = onMain && isMainThread();
      lines.push_back(std::move(line));
    }
    std::vector<std::string> all() {
      std::lock_guard lock(mutex);
      return lines;
    }
  };

  // Signs in, opens the home and publishes to `devId` at once, with the connection held back: the publish has
  // not ended when the test gets control back.
  std::shared_ptr<Ended> publishBeforeTheConnection(const char* devId = kLight) {
    holdConnectionBack();
    EXPECT_FALSE(signIn());
    openHome();
    return publishWhileOpening(devId);
  }
  // Publishes to `devId` while the sign-in's connection is being opened: the publish has not ended when the
  // test gets control back.
  std::shared_ptr<Ended> publishWhileOpening(const char* devId) {
    auto ended = std::make_shared<Ended>();
    auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
    EXPECT_TRUE(device);
    if (!device) return ended;
    device->publishDps(Value{{"20", false}}, [ended] { ended->add("ok"); }, [ended](const VanyxError& e) {
      ended->add(std::to_string(e.code) + " " + std::to_string(vanyxErrorOptCode(e).value_or(0)) + " " + e.message);
    });
    testbed::drainMainQueue();
    EXPECT_TRUE(ended->all().empty()) << "ended before the connection had a say: " << ended->all().front();
    EXPECT_FALSE(channel().isConnected());
    return ended;
  }

  ManualClock clock{std::chrono::system_clock::now()};
  std::unique_ptr<testbed::TestBroker> broker;
  testbed::WorldHomes homes{fixture.cloud()};
  std::unique_ptr<testbed::SimulatedMqttDevice> sim;
  std::promise<void> released;
  std::atomic<bool> releasedYet{false};
};

TEST_F(PublishAtSignInTest, APublishMadeBeforeTheConnectionIsUpGoesOverItOnceItIsUp) {
  auto ended = publishBeforeTheConnection();
  letConnectionStart();
  ASSERT_TRUE(testbed::waitUntil([&] { return !ended->all().empty(); }));
  EXPECT_EQ(ended->all(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(ended->onMain);
  ASSERT_TRUE(sim->waitForCommands(1));
  EXPECT_EQ(sim->commands()[0].protocol, 5);
  EXPECT_EQ(sim->commands()[0].data["dps"], (Value{{"20", false}}));
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

TEST_F(PublishAtSignInTest, AConnectionNotUpWithinTheWaitSendsThePublishOverTheCloudsHttpRoad) {
  auto ended = publishBeforeTheConnection();
  clock.advance(kVanyxMqttOpeningWait - std::chrono::milliseconds(100));
  testbed::drainMainQueue();
  EXPECT_TRUE(ended->all().empty());
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(testbed::waitUntil([&] { return !ended->all().empty(); }));
  EXPECT_EQ(ended->all(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(ended->onMain);
  const auto calls = fixture.cloud().callsTo("vanyx.m.device.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData["devId"], kLight);
  // The connection that comes later does not end the publish a second time.
  letConnectionStart();
  ASSERT_TRUE(testbed::waitUntil([] { return channel().isConnected(); }));
  testbed::drainMainQueue();
  EXPECT_EQ(ended->all().size(), 1u);
  EXPECT_TRUE(sim->commands().empty());
}

// Signing out while the publish waits ends it before sign-out answers, with 1530, and sends nothing for the
// signed-out user, also once a connection comes.
TEST_F(PublishAtSignInTest, ASignOutWhileThePublishWaitsEndsItBeforeSignOutAnswers) {
  auto ended = publishBeforeTheConnection();
  auto signedOut = std::make_shared<std::atomic<bool>>(false);
  auto endedBeforeSignOut = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> answered;
  user().loginOut(
      [&, signedOut, endedBeforeSignOut, ended] {
        *endedBeforeSignOut = !ended->all().empty();
        *signedOut = true;
        answered.set_value();
      },
      [&](const VanyxError&) { answered.set_value(); });
  ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(signedOut->load());
  EXPECT_TRUE(endedBeforeSignOut->load());
  const auto lines = ended->all();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("1530 ", 0), 0u) << lines[0];
  EXPECT_TRUE(ended->onMain);
  letConnectionStart();
  clock.advance(kVanyxMqttOpeningWait);
  testbed::drainMainQueue();
  EXPECT_EQ(ended->all().size(), 1u);
  EXPECT_TRUE(sim->commands().empty());
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

// A TCP listener on loopback that takes connections and never answers: the sign-in's connection to it neither
// comes up nor fails until its own connect time-out (30 s).
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no silent listener on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The cloud light beside a broker that never answers, published to at several moments after the sign-in
// while its connection is still being opened: each publish goes over the cloud's HTTP road when the wait's
// bound passes.
TEST_F(PublishAtSignInTest, APublishBesideASilentBrokerGoesOverHttpWithinTheBound) {
  SilentListener silent;
  VanyxEnvConfig::sharedInstance().setMqttPort(silent.port());
  const std::chrono::seconds afterSignIn[] = {std::chrono::seconds(0), std::chrono::seconds(5),
                                              std::chrono::seconds(15)};
  size_t delivered = 0;
  for (const auto offset : afterSignIn) {
    SCOPED_TRACE(offset.count());
    ASSERT_FALSE(signIn());
    openHome();
    clock.advance(offset);
    testbed::drainMainQueue();
    auto ended = publishWhileOpening(kLight);
    clock.advance(kVanyxMqttOpeningWait - std::chrono::milliseconds(100));
    testbed::drainMainQueue();
    EXPECT_TRUE(ended->all().empty());
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(testbed::waitUntil([&] { return !ended->all().empty(); }));
    EXPECT_EQ(ended->all(), std::vector<std::string>{"ok"});
    const auto calls = fixture.cloud().callsTo("vanyx.m.device.dp.publish");
    ASSERT_EQ(calls.size(), ++delivered);
    EXPECT_EQ(calls.back().postData["devId"], kLight);
    EXPECT_FALSE(channel().isConnected());
    EXPECT_FALSE(signOut());
  }
  EXPECT_TRUE(sim->commands().empty());
}

// A light of plan LAN, then MQTT, whose LAN link is not up when the publish is made, beside a broker that takes
// the connection and never answers (mosquitto stopped): the sign-in's connection neither comes up nor fails.
class PublishAtSignInWithLanTest : public PublishAtSignInTest {
 protected:
  static constexpr const char* kLanLight = "signinlanlight1";

  void SetUp() override {
    PublishAtSignInTest::SetUp();
    // The LAN service the sign-in starts, on loopback.
    testbed::keepLanServiceOnLoopback(lan(), tcpPort);
    vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
    testbed::SimulatedLanDeviceOptions o;
    o.devId = kLanLight;
    o.version = "3.5";
    o.host = "127.0.0.2";
    o.port = tcpPort;
    const std::string key = VanyxCoreCredentialHolder::sharedInstance().broadcastKey();
    o.broadcastKey = Bytes(key.begin(), key.end());
    lanSim = std::make_unique<testbed::SimulatedLanDevice>(o);
    ASSERT_TRUE(lanSim->start());
    Value light = testbed::WorldHomes::sampleDevice(kLanLight, "prodLight");
    light["localKey"] = o.localKey;
    light["communication"]["communicationModes"] = {{{"type", 0}, {"pv", 2.2}}, {{"type", 1}, {"pv", 2.2}}};
    light["cloudOnline"] = true;
    homes.addDevice(kHome, light);
  }
  void TearDown() override {
    broker->resume();
    PublishAtSignInTest::TearDown();
    lan().stop();
    testbed::drainMainQueue();
    vanyxsdk_setInterfaceLister({});
  }
  static VanyxSocketService& lan() { return VanyxSocketService::sharedInstance(); }

  testbed::HeldTcpPort tcpPort;
  std::unique_ptr<testbed::SimulatedLanDevice> lanSim;
};

TEST_F(PublishAtSignInWithLanTest, ALanLinkThatComesUpDuringTheWaitCarriesThePublishAtOnce) {
  auto ended = publishBeforeTheConnection(kLanLight);
  broker->pause();
  letConnectionStart();
  // The light announces itself; the LAN service opens its session. No time passes on the SDK's clock.
  auto next = std::chrono::steady_clock::now();
  ASSERT_TRUE(testbed::waitUntil([&] {
    if (std::chrono::steady_clock::now() >= next) {
      lanSim->sendDiscovery(35, "127.0.0.1", lan().channel().boundUdpPort(lan().settings().discoveryPorts[0]));
      next += std::chrono::milliseconds(100);
    }
    return !ended->all().empty();
  })) << "the publish still waits with the LAN link up: " << lan().hasTcp(kLanLight);
  EXPECT_EQ(ended->all(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(ended->onMain);
  ASSERT_TRUE(testbed::waitUntil([&] { return lanSim->lastCommandDps() == Value{{"20", false}}; }));
  EXPECT_FALSE(channel().isConnected());
  // The wait's bound passing, and the broker answering at last, end nothing a second time.
  clock.advance(kVanyxMqttOpeningWait);
  broker->resume();
  ASSERT_TRUE(testbed::waitUntil([] { return channel().isConnected(); }));
  testbed::drainMainQueue();
  EXPECT_EQ(ended->all().size(), 1u);
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

}  // namespace
}  // namespace vanyx
