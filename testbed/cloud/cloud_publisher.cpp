/*
 * Turns the session's callback-style operations into blocking calls that throw, so connecting,
 * publishing and closing have each finished or failed by the time the method returns. The
 * constructor must succeed before anything can be published, and it trusts only the broker's own
 * CA file under the broker's certificate name. The topic helpers go through publish(), which
 * builds the JSON bytes and returns them, and publishRaw() does the sending.
 */
#include "testbed/cloud/cloud_publisher.h"

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

#include "foundation/dispatch.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"

namespace vanyx::testbed {

namespace {

// Runs one session operation and waits (bounded) for its completion; throws on failure.
template <typename Start>
void cloudPublisherAwait(const std::string& what, Start start) {
  // Shared with the completion, because the wait below can give up first: a completion that
  // arrives after the 30 s still finds a live promise instead of a dead stack variable.
  auto promise = std::make_shared<std::promise<std::optional<VanyxError>>>();
  auto future = promise->get_future();
  start([promise](const std::optional<VanyxError>& error) { promise->set_value(error); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("cloud publisher: " + what + " timed out");
  }
  // The future carries an optional error, and an empty one means success.
  if (auto error = future.get()) throw std::runtime_error("cloud publisher: " + what + ": " + error->message);
}

}  // namespace

CloudPublisher::CloudPublisher(const TestBroker& broker, const std::string& userName, const std::string& password) {
  queue_ = DispatchQueue::create("testbed.cloud_publisher");
  MqttSessionOptions options;
  options.clientId = "cloud_publisher_" + userName;
  options.userName = userName;
  options.password = password;
  options.keepAliveInterval = 0;  // the test's own clock must not end the session
  TlsTrustPolicy trust;
  trust.useSystemTrustStore = false;
  trust.caFiles = {broker.caCertPath()};
  trust.domainName = broker.hostName();
  session_ = MqttSession::create(options, queue_, trust);
  cloudPublisherAwait("connect", [&](auto done) { session_->connectTo(broker.host(), broker.port(), done); });
}

CloudPublisher::~CloudPublisher() {
  try {
    // Waits for the close while session_ and queue_ still exist. A timeout or error is thrown as
    // an exception, which must not leave a destructor, as that would end the test process.
    cloudPublisherAwait("close", [&](auto done) { session_->close(done); });
  } catch (const std::exception&) {
    // The broker may already be gone.
  }
}

Bytes CloudPublisher::payload(int64_t protocol, const std::string& type, const Value& data) {
  const std::string text = Value{{"protocol", protocol}, {"type", type}, {"data", data}}.dump();
  return Bytes(text.begin(), text.end());
}

Bytes CloudPublisher::publish(const std::string& topic, int64_t protocol, const std::string& type, const Value& data) {
  Bytes bytes = payload(protocol, type, data);
  publishRaw(topic, bytes);
  return bytes;
}

Bytes CloudPublisher::publishToUser(const std::string& prefix, const std::string& uid, int64_t protocol,
                                    const std::string& type, const Value& data) {
  return publish(prefix + "/mb/" + uid, protocol, type, data);
}

Bytes CloudPublisher::publishToHome(int64_t homeId, int64_t protocol, const std::string& type, const Value& data) {
  return publish("m/ug/" + std::to_string(homeId), protocol, type, data);
}

void CloudPublisher::publishRaw(const std::string& topic, const Bytes& bytes) {
  cloudPublisherAwait("publish " + topic, [&](auto done) { session_->publish(bytes, topic, false, 1, done); });
}

}  // namespace vanyx::testbed
