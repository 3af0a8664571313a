/*
 * Plays the cloud between relays: it takes payloads published under the out prefix and, depending
 * on the mode, republishes them under the in prefix, holds them or drops them. Messages reach
 * took() through the Receiver on queue_, and mode changes and release() run on that queue too, so
 * they never cut into a payload being handled. mutex_ guards the records that test threads read.
 */
#include "testbed/relay/relay_forwarder.h"

#include "foundation/dispatch.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"
#include "testbed/relay/relay_broker_session.h"

namespace vanyx::testbed {

namespace {

constexpr std::string_view kForwarderOutPrefix = "qel/mb/out/";
constexpr std::string_view kForwarderInPrefix = "qel/mb/in/";

}  // namespace

// The session's delegate, kept apart from the forwarder so that it can outlive it. Its mutex is
// held throughout took(), so the destructor waits for a message in progress.
struct RelayForwarder::Receiver : MqttSessionDelegate {
  std::mutex mutex;
  RelayForwarder* forwarder = nullptr;
  void newMessage(MqttSession&, const Bytes& data, const std::string& topic, uint8_t, bool, uint16_t) override {
    if (topic.rfind(kForwarderOutPrefix, 0) != 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    // "qel/mb/out/r7" gives the relay id "r7", which is forwarded to "qel/mb/in/r7".
    if (forwarder != nullptr) forwarder->took(topic.substr(kForwarderOutPrefix.size()), data);
  }
};

RelayForwarder::RelayForwarder(const TestBroker& broker, std::string userName, std::string password)
    : broker_(broker), userName_(std::move(userName)), password_(std::move(password)) {
  queue_ = DispatchQueue::create("testbed.relay.forwarder");
  receiver_ = std::make_shared<Receiver>();
  receiver_->forwarder = this;
  connect();
}

RelayForwarder::~RelayForwarder() {
  {
    std::lock_guard<std::mutex> lock(receiver_->mutex);
    // Cleared before the session closes: messages that still arrive during the close find null and
    // are ignored.
    receiver_->forwarder = nullptr;
  }
  closeRelayBrokerSession(*session_);
}

void RelayForwarder::connect() {
  auto session = openRelayBrokerSession(broker_, "relay-cloud-forwarder", userName_, password_, queue_, receiver_);
  queue_->sync([&] { session_ = session; });  // read on the queue by took()
  // Subscribing comes after session_ is stored, because the first message may follow at once and
  // took() publishes through session_.
  subscribeRelayTopic(*session, std::string(kForwarderOutPrefix) + "+");
}

void RelayForwarder::reconnect() {
  std::shared_ptr<MqttSession> old;
  queue_->sync([&] { old = session_; });
  // Closed before connect() reuses the same client id, since a broker ends an existing session
  // when its id connects again. Mode, held payloads and counters belong to the forwarder and carry
  // over.
  closeRelayBrokerSession(*old);
  connect();
}

void RelayForwarder::took(const std::string& relayId, const Bytes& payload) {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded in all modes, so taken() also lists held and dropped payloads.
    taken_.emplace_back(relayId, payload);
    mode = mode_;
    if (mode == Mode::Hold) held_.emplace_back(relayId, payload);
    if (mode == Mode::Drop) ++dropped_;
    if (mode == Mode::Forward) ++forwarded_;
  }
  changed_.notify_all();
  // Published from the session's own queue, so the payloads leave in the order they came.
  if (mode == Mode::Forward) session_->publish(payload, std::string(kForwarderInPrefix) + relayId, false, 1, {});
}

void RelayForwarder::setMode(Mode mode) {
  queue_->sync([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
  });
}

void RelayForwarder::release() {
  // Running as one task on the queue sends the backlog before any payload that arrives meanwhile.
  // With three held, forwarded_ grows by 3 and held_ is left empty.
  queue_->sync([&] {
    std::vector<std::pair<std::string, Bytes>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
      mode_ = Mode::Forward;
      forwarded_ += held.size();
    }
    for (const auto& [relayId, payload] : held) {
      session_->publish(payload, std::string(kForwarderInPrefix) + relayId, false, 1, {});
    }
  });
}

std::vector<std::pair<std::string, Bytes>> RelayForwarder::taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

size_t RelayForwarder::forwardedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forwarded_;
}

size_t RelayForwarder::droppedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

// Counts from construction, not from this call: with two already taken, a count of 3 waits for one
// more. False means the limit passed first.
bool RelayForwarder::waitForTaken(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return taken_.size() >= count; });
}

}  // namespace vanyx::testbed
