// The MQTT session a relay peer of the testbed holds on the test broker: TLS to the broker's name, the
// test CA, no keep-alive (the test's manual clock must not end it), and blocking subscribe and publish with
// a bound, for the peers' set-up and their sends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {
class DispatchQueue;
class MqttSession;
class MqttSessionDelegate;
}  // namespace vanyx

namespace vanyx::testbed {

class TestBroker;

// Connects a new session (its callbacks on `queue`, messages to `delegate`); throws when it cannot connect
// within 30 s.
std::shared_ptr<MqttSession> openRelayBrokerSession(const TestBroker& broker, const std::string& clientId,
                                                    const std::string& userName, const std::string& password,
                                                    const std::shared_ptr<DispatchQueue>& queue,
                                                    const std::shared_ptr<MqttSessionDelegate>& delegate);
// Subscribes `topic` at QoS 1; throws when the broker refuses or does not answer within 30 s.
void subscribeRelayTopic(MqttSession& session, const std::string& topic);
// Publishes at QoS 1 and waits for the broker's acknowledgement (30 s at most); the error, none on success.
std::optional<VanyxError> publishRelayPayload(MqttSession& session, const std::string& topic, const Bytes& payload);
// Closes the session and waits (bounded) until it is closed.
void closeRelayBrokerSession(MqttSession& session);

}  // namespace vanyx::testbed
