// MQTT channel benchmark: one DP command round trip through the real broker (the channel encodes a v2.3
// command, a simulated device decodes it and answers a v2.3 report, the channel decodes the report and hands
// it to its delegate on main) against a careful hand-written client on the bare session in the same run: it
// encodes the same command, the device does the same decoding and answering, and the client decodes the
// report where it arrives. Both sides pay the device's work and the codec; the difference is the channel's
// own plumbing.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>

#include "foundation/dispatch.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_channel_delegate.h"
#include "mqtt/codec/core_mq_model.h"
#include "mqtt/codec/publish_message_model.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

// Part of the topics and of the encoded payloads on both paths, so the device, the channel and the
// bare client have to agree on it.
constexpr const char* kDevId = "benchdev";
constexpr const char* kLocalKey = "0123456789abcdef";

// One account per connection: "app" for the channel, "device" for the simulated device and "bare"
// for the hand-written client. The broker is built on the first call and shared by all three.
testbed::TestBroker& channelBroker() {
  static testbed::TestBroker instance([] {
    testbed::BrokerOptions options;
    options.users = {{"app", "app-secret"}, {"device", "device-secret"}, {"bare", "bare-secret"}};
    return options;
  }());
  return instance;
}

struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  uint64_t current() {
    std::lock_guard lock(mutex);
    return count;
  }
  // Waits up to 10 seconds for count to pass seen. Callers read current() before they publish, so
  // a report that comes in before this call is still noticed.
  bool waitBeyond(uint64_t seen) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count > seen; });
  }
};

// Blocks until the connection succeeds or fails and returns null on failure. The user name also
// forms the client id, so two sessions for the same user would push each other off the broker.
std::shared_ptr<MqttSession> connectSession(const std::string& user, const std::string& password,
                                            const std::shared_ptr<DispatchQueue>& queue,
                                            const std::shared_ptr<MqttSessionDelegate>& delegate) {
  MqttSessionOptions options;
  options.clientId = "bench-" + user;
  options.userName = user;
  options.password = password;
  TlsTrustPolicy policy;
  // With the system store off, the bench broker's own CA file is the one source of trust given to
  // the session.
  policy.useSystemTrustStore = false;
  policy.caFiles = {channelBroker().caCertPath()};
  policy.domainName = channelBroker().hostName();
  auto session = MqttSession::create(options, queue, policy);
  // Set before connecting, so the delegate is there for whatever the session reports first.
  session->setDelegate(delegate);
  std::promise<bool> done;
  session->connectTo(channelBroker().host(), channelBroker().port(),
                     [&](const std::optional<VanyxError>& e) { done.set_value(!e); });
  return done.get_future().get() ? session : nullptr;
}

bool subscribe(const std::shared_ptr<MqttSession>& session, const std::string& topic) {
  std::promise<bool> done;
  session->subscribe(topic, 1, [&](const std::optional<VanyxError>& e, const std::vector<uint8_t>& g) {
    // Success means one grant of exactly QoS 1; a lower grant or a refusal returns false and the
    // benchmark is skipped.
    done.set_value(!e && g == std::vector<uint8_t>{1});
  });
  return done.get_future().get();
}

// The device: answers each command with a report, on the channel's topics or on the bare client's.
class BenchDevice : public MqttSessionDelegate {
 public:
  // Filled in by the benchmark after connecting, and kept here so the session lives as long as the
  // device. Replies go out on the session passed to newMessage.
  std::shared_ptr<MqttSession> session;
  void newMessage(MqttSession& s, const Bytes& data, const std::string& topic, uint8_t, bool, uint16_t) override {
    const bool bare = topic == "bench/echo/out";
    // The DP topic is passed to the decoder even for a command from the bare client, so the device
    // does the same decoding for both sides.
    auto command = VanyxCoreMQModel::decodePayloadData(data, std::string("smart/mb/out/") + kDevId, 2.3, Value(kLocalKey));
    // A command that does not decode gets no answer, which the benchmark sees as a lost round trip
    // after the 10-second wait.
    if (!command) return;
    // The report echoes the command's data, s and r, and goes out as protocol 4 where the command
    // used 5.
    auto report = VanyxCoreMQModel::encodePayload(2.3, kDevId, command->data(), Value(kLocalKey), 4, 1700000000,
                                                  command->s(), command->r());
    if (report) s.publish(*report, bare ? "bench/echo/in" : std::string("smart/mb/in/") + kDevId, false, 1, nullptr);
  }
};

// The hand-written client: decodes each report where the session hands it over.
class BareClient : public MqttSessionDelegate {
 public:
  Counter arrivals;
  void newMessage(MqttSession&, const Bytes& data, const std::string&, uint8_t, bool, uint16_t) override {
    auto report = VanyxCoreMQModel::decodePayloadData(data, std::string("smart/mb/in/") + kDevId, 2.3, Value(kLocalKey));
    // Counted after decoding, so the codec's work falls inside the bare client's measured time, as
    // it does for the channel.
    if (report) arrivals.add();
  }
};

class ChannelListener : public VanyxSmartMQTTChannelDelegate {
 public:
  Counter connected, reports;
  void mqttChannelConnectState(VanyxSmartMQTTChannel&, int state, const std::optional<VanyxError>&) override {
    // Other states are ignored, so the wait in the benchmark ends on state 2 or on the timeout.
    if (state == 2) connected.add();
  }
  void mqttChannelDidReceiveMessage(VanyxSmartMQTTChannel&, const std::shared_ptr<VanyxSmartResponseMessageModel>&,
                                    const std::string&) override {
    reports.add();
  }
};

void BM_ChannelDpCommandRoundTripVersusBareClient(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.channel");
  auto device = std::make_shared<BenchDevice>();
  auto bare = std::make_shared<BareClient>();
  device->session = connectSession("device", "device-secret", queue, device);
  auto bareSession = connectSession("bare", "bare-secret", queue, bare);
  // Commands are published without the retain flag, so the broker would not keep one for a later
  // subscriber. The device and the bare client therefore have to be subscribed before the first
  // round.
  if (!device->session || !bareSession || !subscribe(device->session, std::string("smart/mb/out/") + kDevId) ||
      !subscribe(device->session, "bench/echo/out") || !subscribe(bareSession, "bench/echo/in")) {
    return state.SkipWithError(("could not connect to the bench broker\n" + channelBroker().log()).c_str());
  }

  auto channel = VanyxSmartMQTTChannel::create();
  auto listener = std::make_shared<ChannelListener>();
  channel->setUseSystemTrustStore(false);
  channel->setTrustedCertificateFiles({channelBroker().caCertPath()});
  // Added before the connection starts, otherwise the state change the benchmark waits for could
  // pass unseen.
  channel->addDelegate(listener);
  auto config = std::make_shared<VanyxSmartMQTTConfigModel>();
  config->clientId = "bench-channel";
  config->userName = "app";
  config->password = "app-secret";
  config->mbHost = channelBroker().hostName();
  config->mbIp = channelBroker().host();
  config->port = channelBroker().port();
  channel->startConnectToHostWithMqttConfig(config);
  // Starting returns before the connection is up. The listener is new, so waiting beyond 0 means
  // waiting for its first connection.
  if (!listener->connected.waitBeyond(0)) return state.SkipWithError("the channel did not connect");
  std::promise<bool> subscribed;
  channel->subscribeToTopic(std::string("smart/mb/in/") + kDevId,
                            Value{{"gwId", kDevId}, {"pv", 2.3}, {"localKey", kLocalKey}},
                            [&] { subscribed.set_value(true); }, [&](const VanyxError&) { subscribed.set_value(false); });
  if (!subscribed.get_future().get()) return state.SkipWithError("the channel could not subscribe");

  // Built once outside the timed loop; during the rounds only s changes.
  VanyxSmartPublishMessageModel command;
  command.setDevId(kDevId);
  command.setPv(2.3);
  command.setProtocol(5);
  command.setLocalKey(kLocalKey);
  command.setTime(1700000000);
  command.setBody(Value{{"dps", {{"1", true}, {"2", 25}, {"3", "cold"}}}});
  Clock_::duration ours{}, bareTime{};
  int64_t s = 0;
  for (auto _ : state) {
    // Runs 1, 2, 3 and so on. The bare command below reuses the same s, so both sides encode equal
    // content in each round.
    command.setPublishS(++s);
    auto t0 = Clock_::now();
    uint64_t seen = listener->reports.current();
    // No callbacks are passed: the round is over when the device's report reaches the listener,
    // not when the publish is acknowledged.
    channel->publishMessageWithMessageModel(command, std::string("smart/mb/out/") + kDevId, nullptr, nullptr);
    if (!listener->reports.waitBeyond(seen)) return state.SkipWithError("lost a DP round trip");
    auto t1 = Clock_::now();
    seen = bare->arrivals.current();
    // Encoded inside the timed span because the channel also encodes its command there. Body and r
    // come from the same model, and protocol 5 and the time match its settings.
    auto bareCommand = VanyxCoreMQModel::encodePayload(2.3, kDevId, command.body(), Value(kLocalKey), 5, 1700000000, s,
                                                       command.publishR());
    if (!bareCommand) return state.SkipWithError("could not encode the bare command");
    bareSession->publish(*bareCommand, "bench/echo/out", false, 1, nullptr);
    if (!bare->arrivals.waitBeyond(seen)) return state.SkipWithError("lost a bare round trip");
    // t1 closes the channel's span and opens the bare one, so the two lie back to back under
    // nearly the same load.
    auto t2 = Clock_::now();
    ours += t1 - t0;
    bareTime += t2 - t1;
  }
  channel->close();
  double n = static_cast<double>(state.iterations());
  state.counters["channel_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bareTime).count() / n;
  // Ratio of the summed times: 600 us against 500 us per round gives 1.2, so the channel would add
  // a fifth.
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(bareTime).count();
}
// Real time, because this thread mostly sleeps while the broker, the device and the sessions work
// elsewhere.
BENCHMARK(BM_ChannelDpCommandRoundTripVersusBareClient)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
