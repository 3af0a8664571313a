// MQTT client benchmarks: a 200-byte QoS 1 round trip through a real broker against libmosquitto doing the
// same on the same broker in the same run, and the packet decoder on a mixed stream.
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <condition_variable>
#include <future>

#include "foundation/dispatch.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

// The broker knows this one account and both clients log in with it. Their client ids have to
// differ instead, because an MQTT broker drops an existing connection when a second one arrives
// with the same id.
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-secret";
// libmosquitto verifies the name it connects to, so the bench broker's certificate names "localhost".
constexpr const char* kBrokerName = "localhost";

// Built on the first call and kept until the process exits, so both clients meet the same broker
// instance.
testbed::TestBroker& broker() {
  static testbed::TestBroker instance([] {
    testbed::BrokerOptions options;
    options.hostName = kBrokerName;
    options.users = {{kUser, kPassword}};
    return options;
  }());
  return instance;
}

// Counts messages a subscriber received and lets the publisher wait for the next one.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // Returns true once count exceeds seen, or false after 10 seconds. The predicate is tested
  // before sleeping, so an arrival that beats the wait still counts: with seen = 4 and the message
  // already in, count is 5 and the call returns at once.
  bool waitBeyond(uint64_t seen) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count > seen; });
  }
  uint64_t current() {
    std::lock_guard lock(mutex);
    return count;
  }
};

class VanyxPair : public MqttSessionDelegate {
 public:
  VanyxPair() : queue_(DispatchQueue::create("bench.mqtt")) {}

  // self must be the shared_ptr that owns this object, since setDelegate is given one and the
  // class cannot make it from this. The delegate is in place before the connection opens, so no
  // message can arrive without a receiver.
  bool start(std::shared_ptr<VanyxPair> self) {
    subscriber_ = make("vanyx-sub");
    publisher_ = make("vanyx-pub");
    subscriber_->setDelegate(self);
    if (!connect(subscriber_) || !connect(publisher_)) return false;
    std::promise<bool> subscribed;
    subscriber_->subscribe("bench/vanyx", 1, [&](const std::optional<VanyxError>& e, const std::vector<uint8_t>& g) {
      // True only for a single grant of exactly QoS 1. A grant of 0, or the refusal code 0x80,
      // makes start fail rather than let the run measure something else.
      subscribed.set_value(!e && g == std::vector<uint8_t>{1});
    });
    return subscribed.get_future().get();
  }

  bool roundTrip(const Bytes& payload) {
    // Read before publishing: if the message arrived first and was already part of seen, the wait
    // below would look for a second one and time out.
    uint64_t seen = arrivals_.current();
    publisher_->publish(payload, "bench/vanyx", false, 1, nullptr);
    return arrivals_.waitBeyond(seen);
  }

  // Counts without checking topic or payload, which is enough because the subscriber has one
  // subscription and roundTrip keeps one message in flight.
  void newMessage(MqttSession&, const Bytes&, const std::string&, uint8_t, bool, uint16_t) override { arrivals_.add(); }

 private:
  std::shared_ptr<MqttSession> make(const std::string& clientId) {
    MqttSessionOptions options;
    options.clientId = clientId;
    options.userName = kUser;
    options.password = kPassword;
    TlsTrustPolicy policy;
    policy.caFiles = {broker().caCertPath()};
    policy.domainName = kBrokerName;
    return MqttSession::create(options, queue_, policy);
  }
  bool connect(const std::shared_ptr<MqttSession>& session) {
    // Turns the asynchronous connect into a blocking call: get() waits until the callback has
    // reported success or an error.
    std::promise<bool> done;
    session->connectTo(broker().host(), broker().port(), [&](const std::optional<VanyxError>& e) { done.set_value(!e); });
    return done.get_future().get();
  }

  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<MqttSession> subscriber_, publisher_;
  Arrivals arrivals_;
};

class MosquittoPair {
 public:
  MosquittoPair() { mosquitto_lib_init(); }
  ~MosquittoPair() {
    // A handle is null when make failed or start was not reached. The network thread uses the
    // handle, so it has to be stopped before the handle is destroyed.
    for (mosquitto* m : {subscriber_, publisher_}) {
      if (!m) continue;
      mosquitto_disconnect(m);
      mosquitto_loop_stop(m, true);
      mosquitto_destroy(m);
    }
  }

  bool start() {
    subscriber_ = make("mosq-sub");
    publisher_ = make("mosq-pub");
    if (!subscriber_ || !publisher_) return false;
    // libmosquitto takes plain C function pointers, so these lambdas capture nothing and reach the
    // pair through the pointer given to mosquitto_new.
    mosquitto_message_callback_set(subscriber_, [](mosquitto*, void* self, const mosquitto_message*) {
      static_cast<MosquittoPair*>(self)->arrivals_.add();
    });
    // The network thread is already running here, so the callback must be set before the subscribe
    // request goes out or its answer could be missed.
    mosquitto_subscribe_callback_set(subscriber_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<MosquittoPair*>(self)->subscribed_.add();
    });
    if (mosquitto_subscribe(subscriber_, nullptr, "bench/mosquitto", 1) != MOSQ_ERR_SUCCESS) return false;
    return subscribed_.waitBeyond(0);
  }

  bool roundTrip(const Bytes& payload) {
    uint64_t seen = arrivals_.current();
    mosquitto_publish(publisher_, nullptr, "bench/mosquitto", static_cast<int>(payload.size()), payload.data(), 1, false);
    return arrivals_.waitBeyond(seen);
  }

 private:
  mosquitto* make(const char* clientId) {
    mosquitto* m = mosquitto_new(clientId, true, this);
    if (!m) return nullptr;
    // A careful client sends its small packets at once, as the SDK's own socket does.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(m, kUser, kPassword);
    mosquitto_tls_set(m, broker().caCertPath().c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) {
      if (rc == 0) static_cast<MosquittoPair*>(self)->connected_.add();
    });
    // Both handles count into connected_, so the second call must wait for a second connection:
    // the publisher starts with seen = 1 and needs a count of 2.
    uint64_t seen = connected_.current();
    // The broker's answer to the login is handled by the loop thread, so the loop must run before
    // the wait. A refused login has a non-zero rc, adds nothing and ends in the timeout.
    if (mosquitto_connect(m, kBrokerName, broker().port(), 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS || !connected_.waitBeyond(seen)) {
      mosquitto_destroy(m);
      return nullptr;
    }
    return m;
  }

  mosquitto* subscriber_ = nullptr;
  mosquitto* publisher_ = nullptr;
  Arrivals arrivals_, connected_, subscribed_;
};

// Each iteration: one round trip with this client, then one with libmosquitto; "ratio" is ours over theirs.
void BM_MqttQos1RoundTripVersusLibmosquitto(benchmark::State& state) {
  auto vanyx = std::make_shared<VanyxPair>();
  MosquittoPair mosquitto;
  if (!vanyx->start(vanyx) || !mosquitto.start()) {
    state.SkipWithError(("could not connect to the bench broker\n" + broker().log()).c_str());
    return;
  }
  const Bytes payload(200, 0x5A);
  // Summed by hand because the benchmark's own time covers both clients together.
  Clock_::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock_::now();
    if (!vanyx->roundTrip(payload)) return state.SkipWithError("lost a message (this client)");
    auto t1 = Clock_::now();
    if (!mosquitto.roundTrip(payload)) return state.SkipWithError("lost a message (libmosquitto)");
    auto t2 = Clock_::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["vanyx_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["libmosquitto_us"] = std::chrono::duration<double, std::micro>(theirs).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}
// Real time, since the work happens largely on other threads and in the broker, which the CPU time
// of this thread would not show.
BENCHMARK(BM_MqttQos1RoundTripVersusLibmosquitto)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 1,000 packets of the kinds a client receives, in one buffer.
Bytes mixedStream() {
  Bytes stream;
  for (int i = 0; i < 1000; ++i) {
    // Of every five packets two are Publish and one each Puback, Suback and Pingresp, which makes
    // 400, 200, 200 and 200.
    MqttPacket p;
    switch (i % 5) {
      case 0:
      case 1:
        p.type = MqttPacketType::Publish;
        p.topic = "smart/mb/in/device" + std::to_string(i % 37);
        // Sizes run from 40 to 438 bytes, so the length field in the MQTT header takes one byte in
        // some frames and two in others. For i = 1 the payload has 53 bytes, with QoS 1 and
        // message id 2.
        p.payload = Bytes(static_cast<size_t>(40 + (i * 13) % 400), static_cast<uint8_t>(i));
        p.qos = static_cast<uint8_t>(i % 2);
        // MQTT forbids id 0 where an id is sent, hence i + 1; a QoS 0 publish carries none.
        p.messageId = static_cast<uint16_t>(p.qos ? i + 1 : 0);
        break;
      case 2:
        p.type = MqttPacketType::Puback;
        p.messageId = static_cast<uint16_t>(i + 1);
        break;
      case 3:
        p.type = MqttPacketType::Suback;
        p.messageId = static_cast<uint16_t>(i + 1);
        p.grantedQos = {1};
        break;
      default:
        p.type = MqttPacketType::Pingresp;
    }
    Bytes frame;
    mqttEncode(p, frame);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

void BM_MqttDecode1000MixedPackets(benchmark::State& state) {
  const Bytes stream = mixedStream();
  for (auto _ : state) {
    // A new decoder per iteration, so no state carries over from the previous pass.
    MqttDecoder decoder;
    decoder.feed(stream);
    size_t count = 0;
    // The loop ends at the first result without a packet, whatever the reason, so the count check
    // below is what catches a decoder that stopped early.
    while (auto packet = decoder.next().packet) {
      benchmark::DoNotOptimize(packet);
      ++count;
    }
    if (count != 1000) return state.SkipWithError("decoder lost packets");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MqttDecode1000MixedPackets);

}  // namespace
}  // namespace vanyx
