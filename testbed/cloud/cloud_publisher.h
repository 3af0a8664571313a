// CloudPublisher: the cloud's side of the MQTT broker. It holds its own session on the test broker and
// publishes messages as the cloud sends them on topics that no device owns (the user's own topic
// "<prefix>/mb/<uid>", a home's "m/ug/<home id>", or any other): a plain JSON object {"protocol", "type",
// "data"} with no version, signature or encryption, which a receiver reads as it is. The receiver takes the
// message's device from "data"'s "gwId", else its "devId".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {
class DispatchQueue;
class MqttSession;
}  // namespace vanyx

namespace vanyx::testbed {

class TestBroker;

class CloudPublisher {
 public:
  // Connects with the broker account given (one of the broker's users); throws when that fails within 30 s.
  CloudPublisher(const TestBroker& broker, const std::string& userName, const std::string& password);
  ~CloudPublisher();
  CloudPublisher(const CloudPublisher&) = delete;
  CloudPublisher& operator=(const CloudPublisher&) = delete;

  // The payload of a cloud message: {"protocol": protocol, "type": type, "data": data}.
  static Bytes payload(int64_t protocol, const std::string& type, const Value& data);

  // Publishes the message on `topic` (quality of service 1) and waits for the broker's acknowledgement;
  // answers the payload sent. Throws when the broker does not take it.
  Bytes publish(const std::string& topic, int64_t protocol, const std::string& type, const Value& data);
  // On the user's own topic "<prefix>/mb/<uid>".
  Bytes publishToUser(const std::string& prefix, const std::string& uid, int64_t protocol, const std::string& type,
                      const Value& data);
  // On a home's topic "m/ug/<home id>".
  Bytes publishToHome(int64_t homeId, int64_t protocol, const std::string& type, const Value& data);
  // Publishes bytes unchanged on `topic`.
  void publishRaw(const std::string& topic, const Bytes& payload);

 private:
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<MqttSession> session_;
};

}  // namespace vanyx::testbed
