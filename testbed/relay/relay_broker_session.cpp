/*
 * Wraps the callback-based MQTT session in blocking calls for the relay peers. Connect, publish
 * and close go through awaitRelaySession, which turns a completion callback into a bounded wait;
 * subscribe waits in the same way but also inspects the granted QoS. Call these from a thread that
 * does not run the session's callbacks, or the wait holds up its own answer.
 */
#include "testbed/relay/relay_broker_session.h"

#include <chrono>
#include <future>
#include <stdexcept>

#include "foundation/dispatch.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"

namespace vanyx::testbed {

namespace {

constexpr auto kRelaySessionWait = std::chrono::seconds(30);

// Starts one session operation and waits (bounded) for its completion.
template <typename Start>
std::optional<VanyxError> awaitRelaySession(Start start) {
  // Shared with the callback, because a completion may still arrive after the wait has timed out
  // and this function has returned.
  auto promise = std::make_shared<std::promise<std::optional<VanyxError>>>();
  auto future = promise->get_future();
  start([promise](const std::optional<VanyxError>& error) { promise->set_value(error); });
  if (future.wait_for(kRelaySessionWait) != std::future_status::ready) {
    return VanyxError("testbed", -1, "relay session timed out");
  }
  return future.get();
}

}  // namespace

std::shared_ptr<MqttSession> openRelayBrokerSession(const TestBroker& broker, const std::string& clientId,
                                                    const std::string& userName, const std::string& password,
                                                    const std::shared_ptr<DispatchQueue>& queue,
                                                    const std::shared_ptr<MqttSessionDelegate>& delegate) {
  MqttSessionOptions options;
  options.clientId = clientId;
  options.userName = userName;
  options.password = password;
  options.keepAliveInterval = 0;
  TlsTrustPolicy trust;
  trust.useSystemTrustStore = false;
  trust.caFiles = {broker.caCertPath()};
  // The certificate is checked against this name, while the connection itself goes to
  // broker.host().
  trust.domainName = broker.hostName();
  auto session = MqttSession::create(options, queue, trust);
  // Set before connecting, so no message can arrive without a delegate.
  session->setDelegate(delegate);
  if (auto error = awaitRelaySession([&](auto done) { session->connectTo(broker.host(), broker.port(), done); })) {
    throw std::runtime_error("relay peer " + clientId + " cannot connect: " + error->message);
  }
  return session;
}

void subscribeRelayTopic(MqttSession& session, const std::string& topic) {
  auto granted = std::make_shared<std::promise<bool>>();
  auto future = granted->get_future();
  session.subscribe(topic, 1, [granted](const std::optional<VanyxError>& error, const std::vector<uint8_t>& qos) {
    // One topic was requested, so the first code decides: 0x00 or 0x01 is a grant, 0x80 is MQTT's
    // refusal.
    granted->set_value(!error && !qos.empty() && qos[0] < 0x80);
  });
  // get() runs only once the future is ready; on a timeout the || skips it, as it would block
  // without limit.
  if (future.wait_for(kRelaySessionWait) != std::future_status::ready || !future.get()) {
    throw std::runtime_error("relay peer cannot subscribe " + topic);
  }
}

std::optional<VanyxError> publishRelayPayload(MqttSession& session, const std::string& topic, const Bytes& payload) {
  return awaitRelaySession([&](auto done) { session.publish(payload, topic, false, 1, done); });
}

// The result is dropped, so a failed or late close does not stop a peer's teardown.
void closeRelayBrokerSession(MqttSession& session) {
  awaitRelaySession([&](auto done) { session.close(done); });
}

}  // namespace vanyx::testbed
