#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_config.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;
using testbed::SimulatedLanDevice;
using testbed::SimulatedLanDeviceOptions;

const Bytes kBroadcastKey = {'b', 'r', 'o', 'a', 'd', 'c', 'a', 's', 't', '-', 'k', 'e', 'y', '-', '1', '6'};

// Polls until `done` holds; the peers run on their own threads, so this bounds a wait on real I/O.
template <typename Pred>
bool waitUntil(Pred done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records what the channel tells its delegates.
class Recorder : public VanyxSmartSocketChannelDelegate {
 public:
  void socketDidTcpConnected(VanyxSmartSocketChannel&, const std::string& devId) override {
    std::lock_guard lock(mutex);
    connected.push_back(devId);
  }
  void socketDidReceiveTcpData(VanyxSmartSocketChannel&, const VanyxSmartSocketReadModel& model, long,
                               const std::string&) override {
    std::lock_guard lock(mutex);
    tcp.push_back(model.copy());
  }
  void socketDidTcpDisconnect(VanyxSmartSocketChannel&, const std::string& devId,
                              const std::optional<VanyxError>&) override {
    std::lock_guard lock(mutex);
    disconnected.push_back(devId);
  }
  void socketDidReceiveUdpData(VanyxSmartSocketChannel&, const VanyxSmartSocketReadModel& model) override {
    std::lock_guard lock(mutex);
    udp.push_back(model.copy());
  }
  template <typename T>
  size_t count(const std::vector<T>& v) {
    std::lock_guard lock(mutex);
    return v.size();
  }
  std::vector<VanyxSmartSocketReadModel> tcpOfType(int32_t type) {
    std::lock_guard lock(mutex);
    std::vector<VanyxSmartSocketReadModel> out;
    for (auto& m : tcp)
      if (m.type == type) out.push_back(m);
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> connected, disconnected;
  std::vector<VanyxSmartSocketReadModel> tcp, udp;
};

// The outcome of one request, filled on the main queue.
struct Outcome {
  std::mutex mutex;
  std::optional<Value> body;
  std::optional<VanyxError> error;
  int calls = 0;
  bool done() {
    std::lock_guard lock(mutex);
    return calls > 0;
  }
};

class LanChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel->setTcpPort(port);
    channel->setUdpBindAddress("127.0.0.1");
    channel->configKeys(Bytes(16, 'z'), kBroadcastKey, Bytes(16, 's'));
    channel->addDelegate(recorder);
  }
  void TearDown() override { channel->closeAllTcpClient(); }

  std::unique_ptr<SimulatedLanDevice> device(const std::string& version, const std::string& host = "127.0.0.2") {
    SimulatedLanDeviceOptions o;
    o.devId = "dev-" + version;
    o.version = version;
    o.host = host;
    o.port = port;
    o.broadcastKey = kBroadcastKey;
    o.gateway = true;
    auto d = std::make_unique<SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    return d;
  }

  Value infoOf(const SimulatedLanDevice& d, std::string localKey = "") {
    return Value{{"gwId", d.options().devId},
                 {"lpv", d.options().version},
                 {"localKey", localKey.empty() ? d.options().localKey : localKey},
                 {"encrypt", true},
                 {"productKey", "simprod"}};
  }

  bool connect(const SimulatedLanDevice& d) {
    size_t before = recorder->count(recorder->connected);
    channel->initTcpClientWithHost(d.host(), infoOf(d));
    if (!waitUntil([&] { return recorder->count(recorder->connected) > before; })) return false;
    // The channel reports a 3.4/3.5 session once it sent its half of the key agreement; the device may not
    // have read it yet, and a test that silences the device next would leave it without the session key.
    const bool agrees = d.options().version == "3.4" || d.options().version == "3.5";
    return !agrees || waitUntil([&] { return d.agreementDone(); });
  }

  std::shared_ptr<Outcome> send(const std::string& devId, int32_t type, Value body = Value::object()) {
    auto outcome = std::make_shared<Outcome>();
    VanyxSmartSocketWriteModel request;
    request.gwId = devId;
    request.type = type;
    request.body = std::move(body);
    channel->sendTcpWithRequest(
        std::move(request),
        [outcome](const Value& v) {
          std::lock_guard lock(outcome->mutex);
          outcome->body = v;
          ++outcome->calls;
        },
        [outcome](const VanyxError& e) {
          std::lock_guard lock(outcome->mutex);
          outcome->error = e;
          ++outcome->calls;
        });
    return outcome;
  }

  ManualClock clock;
  testbed::HeldTcpPort port;
  std::shared_ptr<VanyxSmartSocketChannel> channel = VanyxSmartSocketChannel::create();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

class LanChannelVersionTest : public LanChannelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LanChannelVersionTest, ConnectsAgreesAndAnswersQueries) {
  auto d = device(GetParam());
  ASSERT_TRUE(connect(*d));
  const std::string devId = d->options().devId;
  EXPECT_TRUE(channel->hasTcpClientWithDevId(devId));
  const bool agreement = std::string(GetParam()) >= "3.4";
  // The device takes the app's proof just after the app reports the connection.
  EXPECT_EQ(waitUntil([&] { return d->agreementDone(); }, agreement ? 5s : 50ms), agreement);
  EXPECT_EQ(channel->realKeyForDevId(devId).has_value(), agreement);

  // Two queries in flight: each is completed by its own answer (by index below 3.4, by type from 3.4 on).
  auto query = send(devId, 10);
  auto sub = send(devId, 16, Value{{"cid", "sub-1"}});
  ASSERT_TRUE(waitUntil([&] { return query->done() && sub->done(); }));
  ASSERT_TRUE(query->body) << (query->error ? query->error->message : "");
  EXPECT_EQ((*query->body)["dps"], (Value{{"1", true}, {"2", 25}}));
  ASSERT_TRUE(sub->body);
  EXPECT_EQ((*sub->body)["cid"], "sub-1");

  // A DP command is fire-and-forget; the device's report reaches the delegates with its DPs.
  auto command = send(devId, 7, Value{{"devId", devId}, {"dps", {{"1", false}}}, {"t", 1}, {"s", 1}, {"o", 0}});
  ASSERT_TRUE(waitUntil([&] { return command->done() && !recorder->tcpOfType(8).empty(); }));
  EXPECT_TRUE(command->body && command->body->is_null());
  EXPECT_EQ(d->lastCommandDps(), (Value{{"1", false}}));
  EXPECT_EQ(recorder->tcpOfType(8).front().body["dps"], (Value{{"1", false}}));
}

INSTANTIATE_TEST_SUITE_P(Versions, LanChannelVersionTest, ::testing::Values("3.3", "3.4", "3.5"));

TEST_F(LanChannelTest, DeviceErrorCodeFailsWith1523AndLostConnectionFailsPendingWith1522) {
  for (const char* version : {"3.3", "3.5"}) {
    SCOPED_TRACE(version);
    auto d = device(version);
    ASSERT_TRUE(connect(*d));
    const std::string devId = d->options().devId;
    d->setReturnCode(1);
    auto refused = send(devId, 10);
    ASSERT_TRUE(waitUntil([&] { return refused->done(); }));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, 1523);

    d->setAnswering(false);
    auto pending = send(devId, 10);
    d->dropConnection();
    ASSERT_TRUE(waitUntil([&] { return pending->done(); }));
    ASSERT_TRUE(pending->error);
    EXPECT_EQ(pending->error->code, 1522);
    EXPECT_EQ(pending->calls, 1);
    EXPECT_FALSE(channel->hasTcpClientWithDevId(devId));

    auto offline = send(devId, 10);
    ASSERT_TRUE(waitUntil([&] { return offline->done(); }));
    EXPECT_EQ(offline->error->code, 1522);
  }
}

TEST_F(LanChannelTest, AQueryToASilentDeviceEndsOnceWithTheTimeOut) {
  for (const char* version : {"3.3", "3.5"}) {
    SCOPED_TRACE(version);
    auto d = device(version);
    ASSERT_TRUE(connect(*d));
    const std::string devId = d->options().devId;
    d->setAnswering(false);
    auto silent = send(devId, 10);
    clock.advance(9999ms);
    testbed::drainMainQueue();
    EXPECT_EQ(silent->calls, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return silent->done(); }));
    ASSERT_TRUE(silent->error);
    EXPECT_EQ(silent->error->code, 1512);
    EXPECT_EQ(silent->error->message, "timeout");
    // The session itself stays; an answered query does not time out later.
    d->setAnswering(true);
    auto answered = send(devId, 10);
    ASSERT_TRUE(waitUntil([&] { return answered->done(); }));
    clock.advance(20s);
    testbed::drainMainQueue();
    EXPECT_TRUE(answered->body);
    EXPECT_EQ(answered->calls, 1);
    EXPECT_EQ(silent->calls, 1);
    channel->closeTcpClientWithDevId(devId);
    ASSERT_TRUE(waitUntil([&] { return !channel->hasTcpClientWithDevId(devId); }));
  }
}

TEST_F(LanChannelTest, AQueryInFlightWhenItsSessionIsClosedEndsOnceWithAnError) {
  const std::function<void(const std::string&)> closes[] = {
      [this](const std::string& devId) { channel->closeTcpClientWithDevId(devId); },
      [this](const std::string&) { channel->closeAllTcpClient(); },
  };
  for (const auto& close : closes) {
    auto d = device("3.5");
    ASSERT_TRUE(connect(*d));
    const std::string devId = d->options().devId;
    d->setAnswering(false);
    auto inFlight = send(devId, 10);
    close(devId);
    ASSERT_TRUE(waitUntil([&] { return inFlight->done(); }));
    ASSERT_TRUE(inFlight->error);
    EXPECT_EQ(inFlight->error->code, 1522);
    // Neither the disconnection that follows nor the time-out ends it a second time.
    clock.advance(20s);
    testbed::drainMainQueue();
    EXPECT_EQ(inFlight->calls, 1);
  }
}

TEST_F(LanChannelTest, FramesJoinedInOneReadOrSplitAcrossReadsAreBothHandled) {
  for (const char* version : {"3.3", "3.4", "3.5"}) {
    SCOPED_TRACE(version);
    auto d = device(version);
    ASSERT_TRUE(connect(*d));
    const std::string devId = d->options().devId;
    size_t reports = recorder->tcpOfType(8).size();
    d->setJoinReportToAnswer(true);
    auto joined = send(devId, 10);
    ASSERT_TRUE(waitUntil([&] { return joined->done() && recorder->tcpOfType(8).size() > reports; }));
    EXPECT_TRUE(joined->body);

    d->setJoinReportToAnswer(false);
    d->setSplitWrites(true);
    auto split = send(devId, 10);
    ASSERT_TRUE(waitUntil([&] { return split->done(); }));
    EXPECT_TRUE(split->body);
    channel->closeTcpClientWithDevId(devId);
    ASSERT_TRUE(waitUntil([&] { return !channel->hasTcpClientWithDevId(devId); }));
  }
}

// Random A travels as text: the first 16 characters of a new random UUID's upper-case form (hyphens at 8
// and 13, the version digit 4 at 14), never raw bytes that could hold a zero or what a device does not expect
// there. The device reads it back from the agreement of each version; each agreement makes a new one.
TEST_F(LanChannelTest, RandomAIsTheTextOfAFreshUuid) {
  auto isUuidText = [](const Bytes& a) {
    if (a.size() != 16) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const char c = static_cast<char>(a[i]);
      const bool ok = i == 8 || i == 13 ? c == '-' : i == 14 ? c == '4' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      if (!ok) return false;
    }
    return true;
  };
  std::vector<Bytes> seen;
  for (const char* version : {"3.4", "3.5"}) {
    SCOPED_TRACE(version);
    auto d = device(version);
    ASSERT_TRUE(connect(*d));
    const auto received = d->randomsA();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(isUuidText(received[0])) << std::string(received[0].begin(), received[0].end());
    seen.push_back(received[0]);
    channel->closeTcpClientWithDevId(d->options().devId);
    ASSERT_TRUE(waitUntil([&] { return !channel->hasTcpClientWithDevId(d->options().devId); }));
  }
  for (int i = 0; i < 64; ++i) {
    const Bytes a = VanyxSmartSocketChannel::generate32RandCharacter();
    EXPECT_TRUE(isUuidText(a)) << std::string(a.begin(), a.end());
    seen.push_back(a);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST_F(LanChannelTest, WrongDeviceProofClosesTheSession) {
  for (const char* version : {"3.4", "3.5"}) {
    SCOPED_TRACE(version);
    auto d = device(version);
    d->setWrongProof(true);
    size_t before = recorder->count(recorder->disconnected);
    channel->initTcpClientWithHost(d->host(), infoOf(*d));
    ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->disconnected) > before; }));
    EXPECT_EQ(recorder->count(recorder->connected), 0u);
    EXPECT_FALSE(d->agreementDone());
    EXPECT_FALSE(channel->realKeyForDevId(d->options().devId));
  }
}

TEST_F(LanChannelTest, StalledAgreementEndsAfterFifteenSeconds) {
  auto d = device("3.5");
  d->setAnswering(false);
  channel->initTcpClientWithHost(d->host(), infoOf(*d));
  ASSERT_TRUE(waitUntil([&] { return d->receivedTypes().size() == 1; }));  // random A arrived
  const std::string devId = d->options().devId;
  EXPECT_FALSE(channel->hasTcpClientWithDevId(devId));
  clock.advance(14s);
  channel->initTcpClientWithHost(d->host(), infoOf(*d));  // before the limit: only waits
  EXPECT_EQ(recorder->count(recorder->disconnected), 0u);
  clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->disconnected) == 1; }));
  EXPECT_EQ(recorder->count(recorder->connected), 0u);
}

TEST_F(LanChannelTest, FrameWithBadHmacIsDroppedAndNeverReachesDelegates) {
  auto d = device("3.4");
  ASSERT_TRUE(connect(*d));
  d->setBadHmac(true);
  size_t before = d->framesWritten();
  d->sendReport(Value{{"1", false}});
  auto query = send(d->options().devId, 10);  // answered with a bad HMAC too: stays pending
  ASSERT_TRUE(waitUntil([&] { return d->framesWritten() >= before + 2; }));  // the report and the answer
  d->setBadHmac(false);
  d->sendReport(Value{{"2", 30}});
  ASSERT_TRUE(waitUntil([&] { return !recorder->tcpOfType(8).empty(); }));
  auto reports = recorder->tcpOfType(8);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body["dps"], (Value{{"2", 30}}));
  EXPECT_FALSE(query->done());

  // A tampered frame costs only itself: the authentic frame that came in the same read is still handled.
  d->sendTamperedThenGoodReport(Value{{"1", true}}, Value{{"2", 31}});
  ASSERT_TRUE(waitUntil([&] { return recorder->tcpOfType(8).size() == 2; }));
  EXPECT_EQ(recorder->tcpOfType(8)[1].body["dps"], (Value{{"2", 31}}));
}

TEST_F(LanChannelTest, DpCommandToDeviceWithoutLocalKeyFailsWith3007) {
  auto d = device("3.3");
  size_t before = recorder->count(recorder->connected);
  Value info = infoOf(*d);
  info["localKey"] = "";
  channel->initTcpClientWithHost(d->host(), info);
  ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->connected) > before; }));
  auto command = send(d->options().devId, 7, Value{{"dps", {{"1", true}}}});
  ASSERT_TRUE(waitUntil([&] { return command->done(); }));
  ASSERT_TRUE(command->error);
  EXPECT_EQ(command->error->code, 3007);
  EXPECT_EQ(command->error->domain, kVanyxDeviceCoreKitErrorDomain);
}

TEST_F(LanChannelTest, DiscoveryDatagramsAreCheckedAgainstTheirSender) {
  channel->initUdpServerWithPort(0);
  const uint16_t udpPort = channel->boundUdpPort(0);
  ASSERT_NE(udpPort, 0);
  auto d33 = device("3.3", "127.0.0.2");
  auto d35 = device("3.5", "127.0.0.3");
  d33->sendDiscovery(0, "127.0.0.1", udpPort);
  d33->sendDiscovery(19, "127.0.0.1", udpPort, "", 0);
  d35->sendDiscovery(35, "127.0.0.1", udpPort);
  ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->udp) == 3; }));
  // Spoofed: claims another device's address. Malformed: a letter in the address. Neither reaches anyone.
  d33->sendDiscovery(19, "127.0.0.1", udpPort, "127.0.0.3");
  d33->sendDiscovery(0, "127.0.0.1", udpPort, "127.0.0.x");
  d35->sendDiscovery(35, "127.0.0.1", udpPort);  // a valid one after them marks the end
  ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->udp) == 4; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder->count(recorder->udp), 4u);
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->udp[0].body["gwId"], "dev-3.3");
  EXPECT_EQ(recorder->udp[2].type, 35);
  EXPECT_EQ(recorder->udp[3].body["ip"], "127.0.0.3");
  EXPECT_TRUE(channel->inactiveDevices().contains("dev-3.3"));
}

TEST_F(LanChannelTest, ADatagramNestedBeyondTheJSONLimitIsRefusedAndTheChannelGoesOn) {
  // 8,000 nested arrays in one 16 KB plain datagram, no key needed: copied or logged, it overflowed the
  // stack of the thread that touched it.
  channel->initUdpServerWithPort(0);
  const uint16_t udpPort = channel->boundUdpPort(0);
  ASSERT_NE(udpPort, 0);
  auto d33 = device("3.3", "127.0.0.2");
  const std::string deep = R"({"gwId":"dev-3.3","ip":"127.0.0.2","version":"3.3","active":2,"x":)" +
                           std::string(8000, '[') + std::string(8000, ']') + "}";
  d33->sendDiscoveryText("127.0.0.1", udpPort, deep);
  d33->sendDiscovery(0, "127.0.0.1", udpPort);  // a valid one after it marks the end
  ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->udp) >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder->count(recorder->udp), 1u);
  std::lock_guard lock(recorder->mutex);
  EXPECT_FALSE(recorder->udp[0].body.contains("x"));
}

TEST_F(LanChannelTest, UdpSendNeedsABoundSocket) {
  std::atomic<int> successes = 0, failures = 0;
  channel->sendUdpRequestWithHost("127.0.0.1", 7000, 37, Value::object(), "3.5", [&] { ++successes; },
                                  [&] { ++failures; });
  ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
  EXPECT_EQ(successes, 0);
}

}  // namespace
}  // namespace vanyx
