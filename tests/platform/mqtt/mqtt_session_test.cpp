/*
 * Runs MqttSession over TLS against a TestBroker: login, server trust, publish and subscribe,
 * keep-alive, loss of the broker, and calls made outside a connection. Session callbacks are
 * stored by a Recorder and completions by a Waiter, and the tests block on either for at most 15
 * seconds. The fixture gives each test its own broker and dispatch queue; clients are made from it
 * with a user, a password and a trust policy. A session serves one connection, so a test that
 * connects again makes a new client.
 */
#include "platform/mqtt/mqtt_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "foundation/dispatch.h"
#include "testbed/broker/test_broker.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;
using testbed::TestBroker;

// Records a session's callbacks and lets the test wait (bounded) for them.
class Recorder : public MqttSessionDelegate {
 public:
  struct Message {
    std::string topic;
    std::string data;
    uint8_t qos;
  };

  // Like the other callbacks, stores its arguments through update(), so that the write happens
  // under the mutex and wakes a waiting test.
  void handleEvent(MqttSession&, int event, const std::optional<VanyxError>& error) override {
    update([&] { events.emplace_back(event, error); });
  }
  void newMessage(MqttSession&, const Bytes& data, const std::string& topic, uint8_t qos, bool, uint16_t) override {
    update([&] { messages.push_back({topic, std::string(data.begin(), data.end()), qos}); });
  }
  void messageDelivered(MqttSession&, uint16_t id, const std::string&, const Bytes&, uint8_t, bool) override {
    update([&] { delivered.push_back(id); });
  }
  // Keeps only the type and message id, which is enough to check which packets crossed the wire
  // and in what order.
  void sending(MqttSession&, const MqttPacket& p) override {
    update([&] { sent.emplace_back(p.type, p.messageId); });
  }
  void received(MqttSession&, const MqttPacket& p) override {
    update([&] { got.emplace_back(p.type, p.messageId); });
  }

  // Checks the predicate before sleeping, so a callback that came earlier counts too. The
  // predicate runs with mutex_ held and must not call waitFor or update, since the mutex is not
  // recursive. Returns false when the time runs out.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return pred(*this); });
  }
  // An id of 0 matches any message id. Takes no lock, because predicates call it while waitFor
  // already holds mutex_.
  bool sawSent(MqttPacketType type, uint16_t id = 0) const { return contains(sent, type, id); }
  bool sawReceived(MqttPacketType type, uint16_t id = 0) const { return contains(got, type, id); }

  // Filled in callback order, so events[0] is the first event of the session.
  std::vector<std::pair<int, std::optional<VanyxError>>> events;
  std::vector<Message> messages;
  std::vector<uint16_t> delivered;
  std::vector<std::pair<MqttPacketType, uint16_t>> sent, got;

 private:
  static bool contains(const std::vector<std::pair<MqttPacketType, uint16_t>>& list, MqttPacketType type, uint16_t id) {
    // 0 can stand for "any" because MQTT does not allow it as the message id of a packet that
    // carries one.
    return std::any_of(list.begin(), list.end(), [&](auto& e) { return e.first == type && (id == 0 || e.second == id); });
  }
  template <typename Fn>
  void update(Fn fn) {
    std::lock_guard lock(mutex_);
    fn();
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A completion the test can wait for.
template <typename... Args>
struct Waiter {
  // Must be declared before future, whose initializer uses it; members are initialized in the
  // order of declaration.
  std::promise<std::tuple<Args...>> promise;
  std::future<std::tuple<Args...>> future = promise.get_future();
  // The handler points back to this Waiter, which must stay in place until the completion has run.
  // It works for one call: a second set_value would throw.
  auto handler() {
    return [this](const Args&... args) { promise.set_value(std::make_tuple(args...)); };
  }
  // Throws after 15 seconds, so that a lost completion fails the test instead of hanging it. Call
  // it once, because future.get() gives up the shared state.
  std::tuple<Args...> get() {
    if (future.wait_for(15s) != std::future_status::ready) throw std::runtime_error("completion never came");
    return future.get();
  }
};
using Done = Waiter<std::optional<VanyxError>>;

class MqttSessionTest : public ::testing::Test {
 protected:
  // Runs before each test, so a broker that one test pauses or kills does not affect the next one.
  void SetUp() override {
    testbed::BrokerOptions options;
    options.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
    options.deniedTopics = {"denied/#"};
    broker_ = std::make_unique<TestBroker>(options);
  }

  // Holds shared ownership of both objects, so the recorder lives at least as long as the test
  // uses the client.
  struct Client {
    std::shared_ptr<MqttSession> session;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  };

  // Prepares a client without connecting it. The domain name is a parameter so that a test can ask
  // for one that the broker's certificate does not carry.
  Client makeClient(std::string user, std::string password, uint16_t keepAlive = 60,
                    std::string domainName = TestBroker::kHostName) {
    MqttSessionOptions options;
    // Gives "alice-1", then "bob-2". Ids must differ within a test, because a broker drops the
    // older connection when a second client uses the same id. Has to come before user is moved
    // from below.
    options.clientId = user + "-" + std::to_string(++clients_);
    options.userName = std::move(user);
    options.password = std::move(password);
    options.keepAliveInterval = keepAlive;
    TlsTrustPolicy policy;
    policy.caFiles = {broker_->caCertPath()};
    policy.domainName = std::move(domainName);
    Client client;
    client.session = MqttSession::create(options, queue_, policy);
    // Set before any connect, so that the first event and the CONNECT packet are recorded.
    client.session->setDelegate(client.recorder);
    return client;
  }

  // Blocks until the connect completion arrives and returns its error, which is empty on success.
  std::optional<VanyxError> connect(Client& client) {
    Done done;
    client.session->connectTo(broker_->host(), broker_->port(), done.handler());
    return std::get<0>(done.get());
  }

  // Returns the client even after a failed connect, with the failure and the broker's log
  // recorded. Tests that expect a refusal call makeClient and connect instead.
  Client connected(std::string user, std::string password, uint16_t keepAlive = 60) {
    Client client = makeClient(std::move(user), std::move(password), keepAlive);
    auto error = connect(client);
    EXPECT_FALSE(error) << error->message << "\n" << broker_->log();
    return client;
  }

  std::unique_ptr<TestBroker> broker_;
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("mqtt.test");
  int clients_ = 0;
};

TEST_F(MqttSessionTest, ConnectsWithGoodCredentialsAndIsRefusedWithBadOnes) {
  Client good = connected("alice", "alice-secret");
  EXPECT_EQ(good.session->status(), MqttSessionStatusConnected);
  ASSERT_EQ(good.recorder->events.size(), 1u);
  EXPECT_EQ(good.recorder->events[0].first, MqttSessionEventConnected);
  EXPECT_TRUE(good.recorder->sawSent(MqttPacketType::Connect));
  EXPECT_TRUE(good.recorder->sawReceived(MqttPacketType::Connack));

  // One known user with a wrong password, and one unknown user with a password that is valid for
  // somebody else.
  for (auto [user, password] : {std::pair{"alice", "wrong"}, std::pair{"mallory", "alice-secret"}}) {
    SCOPED_TRACE(user);
    Client bad = makeClient(user, password);
    auto error = connect(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kMqttErrorDomain);
    // mosquitto answers a failed password check of an MQTT 3.1.1 client with CONNACK 5.
    EXPECT_EQ(error->code, MqttErrorRefusedNotAuthorized) << error->message;
    EXPECT_EQ(bad.session->status(), MqttSessionStatusError);
    // A refusal is reported twice, through the completion and as one delegate event, with no
    // Connected event before it.
    ASSERT_EQ(bad.recorder->events.size(), 1u);
    EXPECT_EQ(bad.recorder->events[0].first, MqttSessionEventConnectionRefused);
  }
}

TEST_F(MqttSessionTest, BrokerAddressIsTrustedOnlyForTheBrokerHostName) {
  Client misnamed = makeClient("alice", "alice-secret", 60, "other.test.vanyx.example");
  auto error = connect(misnamed);
  ASSERT_TRUE(error);
  // The failure comes from the network layer, not the MQTT domain, because the TLS check ends the
  // attempt before any MQTT packet is sent.
  EXPECT_EQ(error->domain, kVanyxNetErrorDomain);
  EXPECT_EQ(error->code, kVanyxNetErrorServerTrust);
  ASSERT_EQ(misnamed.recorder->events.size(), 1u);
  EXPECT_EQ(misnamed.recorder->events[0].first, MqttSessionEventConnectionError);
  EXPECT_FALSE(misnamed.recorder->sawSent(MqttPacketType::Connect)) << "credentials sent to an untrusted server";
}

TEST_F(MqttSessionTest, PublishesAtQos0And1ReachASubscriberAndQos1CompletesOnPuback) {
  Client subscriber = connected("alice", "alice-secret");
  Client publisher = connected("bob", "bob-secret");

  Waiter<std::optional<VanyxError>, std::vector<uint8_t>> subscribed;
  uint16_t subscribeId = subscriber.session->subscribe("home/+/status", 1, subscribed.handler());
  EXPECT_NE(subscribeId, 0);
  auto [subscribeError, granted] = subscribed.get();
  EXPECT_FALSE(subscribeError);
  // One granted QoS for each requested filter, here a single 1.
  EXPECT_EQ(granted, std::vector<uint8_t>{1});
  EXPECT_TRUE(subscriber.recorder->sawReceived(MqttPacketType::Suback, subscribeId));

  Done zeroDone;
  // A QoS 0 message has no message id, so publish returns 0 and completes without an
  // acknowledgement from the broker.
  EXPECT_EQ(publisher.session->publish(Bytes{'z'}, "home/1/status", false, 0, zeroDone.handler()), 0);
  EXPECT_FALSE(std::get<0>(zeroDone.get()));

  // With a 13-byte topic the body is 2 + 13 + 2 + 200 = 217 bytes, so this packet also uses a
  // two-byte remaining length.
  Bytes payload(200, 'q');
  Done oneDone;
  uint16_t id = publisher.session->publish(payload, "home/2/status", false, 1, oneDone.handler());
  ASSERT_NE(id, 0);
  EXPECT_FALSE(std::get<0>(oneDone.get()));
  // The completion came after the broker's PUBACK for exactly this message id.
  EXPECT_TRUE(publisher.recorder->sawReceived(MqttPacketType::Puback, id));
  // Delivery is reported for QoS 0 as well, with id 0, and in the order of publishing.
  EXPECT_EQ(publisher.recorder->delivered, (std::vector<uint16_t>{0, id}));

  // The publisher's completions say nothing about when the broker forwards the messages, so the
  // subscriber needs its own wait.
  ASSERT_TRUE(subscriber.recorder->waitFor([](Recorder& r) { return r.messages.size() == 2; }));
  EXPECT_EQ(subscriber.recorder->messages[0].topic, "home/1/status");
  // The broker delivers at the lower of the published and the subscribed QoS: 0 for the first
  // message, 1 for the second.
  EXPECT_EQ(subscriber.recorder->messages[0].qos, 0);
  EXPECT_EQ(subscriber.recorder->messages[1].data, std::string(200, 'q'));
  EXPECT_EQ(subscriber.recorder->messages[1].qos, 1);
  // Waits, because the acknowledgement may go out after the message has been handed to the
  // delegate.
  EXPECT_TRUE(subscriber.recorder->waitFor([](Recorder& r) { return r.sawSent(MqttPacketType::Puback); }));

  Done unsubscribed;
  EXPECT_NE(subscriber.session->unsubscribe("home/+/status", unsubscribed.handler()), 0);
  EXPECT_FALSE(std::get<0>(unsubscribed.get()));
}

TEST_F(MqttSessionTest, AccessListDeniedSubscriptionIsAnswered0x80) {
  Client client = connected("alice", "alice-secret");
  Waiter<std::optional<VanyxError>, std::vector<uint8_t>> subscribed;
  // Falls under the "denied/#" filter set in SetUp.
  client.session->subscribe("denied/topic", 1, subscribed.handler());
  auto [error, granted] = subscribed.get();
  // The broker did answer the request, so the completion has no error. The refusal is in the
  // granted codes, and the session stays connected.
  EXPECT_FALSE(error);
  EXPECT_EQ(granted, std::vector<uint8_t>{kMqttSubackFailure}) << broker_->log();
  EXPECT_EQ(client.session->status(), MqttSessionStatusConnected);
}

TEST_F(MqttSessionTest, KeepAlivePingsOnTheClockAndASilentBrokerTimesOut) {
  // Created before the client, so that the session's timers run on it from the start.
  ManualClock clock;
  Client client = connected("alice", "alice-secret", 20);
  clock.advance(19s);
  EXPECT_FALSE(client.recorder->sawSent(MqttPacketType::Pingreq));
  clock.advance(1s);
  // The first ping must be answered before the broker is paused; otherwise the time-out below
  // could belong to it.
  ASSERT_TRUE(client.recorder->waitFor([](Recorder& r) { return r.sawReceived(MqttPacketType::Pingresp); }));

  broker_->pause();
  // The second ping falls due at 40 seconds and gets no answer, which leads to the time-out at 60.
  clock.advance(20s);
  EXPECT_EQ(std::count(client.recorder->sent.begin(), client.recorder->sent.end(),
                       std::pair{MqttPacketType::Pingreq, uint16_t{0}}),
            2);
  // Cannot be acknowledged by the paused broker, so it is still pending when the session ends and
  // must be completed with an error then.
  Done published;
  client.session->publish(Bytes{'x'}, "a/b", false, 1, published.handler());
  clock.advance(20s);
  ASSERT_TRUE(client.recorder->waitFor([](Recorder& r) { return r.events.size() == 2; }));
  EXPECT_EQ(client.recorder->events[1].first, MqttSessionEventConnectionError);
  EXPECT_EQ(client.recorder->events[1].second->code, MqttErrorKeepAliveTimeout);
  auto error = std::get<0>(published.get());
  ASSERT_TRUE(error);
  // The event names the cause, the keep-alive time-out, while pending requests learn only that the
  // session has ended.
  EXPECT_EQ(error->code, MqttErrorSessionEnded);
  broker_->resume();
}

TEST_F(MqttSessionTest, KilledBrokerEndsTheSessionAndARestartedOneAcceptsANewSession) {
  Client client = connected("alice", "alice-secret");
  // Paused first, so that no acknowledgement can arrive before the kill.
  broker_->pause();
  Done published;
  Waiter<std::optional<VanyxError>, std::vector<uint8_t>> subscribed;
  EXPECT_NE(client.session->publish(Bytes{'x'}, "a/b", false, 1, published.handler()), 0);
  client.session->subscribe("a/#", 1, subscribed.handler());
  queue_->sync([] {});  // both requests are written and waiting for their acknowledgements
  broker_->kill();

  ASSERT_TRUE(client.recorder->waitFor([](Recorder& r) { return r.events.size() == 2; }));
  int event = client.recorder->events[1].first;
  // The kernel ends the dead broker's socket with FIN, or with RST when our bytes were never read.
  EXPECT_TRUE(event == MqttSessionEventConnectionClosedByBroker || event == MqttSessionEventConnectionError) << event;
  EXPECT_EQ(client.session->status(),
            event == MqttSessionEventConnectionClosedByBroker ? MqttSessionStatusClosed : MqttSessionStatusError);
  EXPECT_EQ(std::get<0>(published.get())->code, MqttErrorSessionEnded);
  EXPECT_EQ(std::get<0>(subscribed.get())->code, MqttErrorSessionEnded);

  broker_->restart();
  // Needs a new session, since connectTo on a used one fails with MqttErrorSessionUsed.
  Client again = connected("alice", "alice-secret");
  EXPECT_EQ(again.session->status(), MqttSessionStatusConnected);
}

TEST_F(MqttSessionTest, OperationsOutsideAConnectionFailAtOnceAndCloseReportsEvent2) {
  Client client = makeClient("alice", "alice-secret");
  Done notConnected;
  // No id is assigned to a refused publish, yet its completion still runs. The session is not used
  // up by it and connects below.
  EXPECT_EQ(client.session->publish(Bytes{'x'}, "a/b", false, 1, notConnected.handler()), 0);
  EXPECT_EQ(std::get<0>(notConnected.get())->code, MqttErrorNotConnected);

  ASSERT_FALSE(connect(client));
  Done secondConnect;
  client.session->connectTo(broker_->host(), broker_->port(), secondConnect.handler());
  EXPECT_EQ(std::get<0>(secondConnect.get())->code, MqttErrorSessionUsed);

  Done closed;
  client.session->close(closed.handler());
  EXPECT_FALSE(std::get<0>(closed.get()));
  EXPECT_EQ(client.session->status(), MqttSessionStatusClosed);
  EXPECT_TRUE(client.recorder->sawSent(MqttPacketType::Disconnect));
  // Only Connected and ConnectionClosed: the refused publish and the second connectTo raised no
  // event.
  ASSERT_EQ(client.recorder->events.size(), 2u);
  EXPECT_EQ(client.recorder->events[1].first, MqttSessionEventConnectionClosed);
  EXPECT_FALSE(client.recorder->events[1].second);
}

}  // namespace
}  // namespace vanyx
