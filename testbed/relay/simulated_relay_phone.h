// SimulatedRelayPhone: another phone of the home in the relay network, written from the frame layout with
// the testbed's own frame (OpenSSL, nlohmann/json), not the SDK's coder. It holds its own MQTT session and
// client id, numbers its messages itself, publishes on "qel/mb/out/<id>" and reads "qel/mb/in/<id>" (the
// relay forwarder carries one to the other). It answers the requests addressed to it as a phone does (a
// response to every re-sync or command, its own direct list to a full announcement that asks for it) unless
// told to stay silent, and can announce, report, command, beat, replay a frame and send tampered or
// wrong-key frames.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vanyx {
class DispatchQueue;
class MqttSession;
}  // namespace vanyx

namespace vanyx::testbed {

class TestBroker;

struct SimulatedRelayPhoneOptions {
  std::string relayId;   // the home's mesh id: names the two topics
  std::string key;       // the relay key; its first 16 bytes are the AES key
  std::string clientId;  // this phone's node id, the "from" of what it sends
  std::string userName;  // its broker account
  std::string password;
};

class SimulatedRelayPhone {
 public:
  using Json = nlohmann::json;
  using Frame = std::vector<uint8_t>;

  // One message this phone sent: its body and the frame that carried it.
  struct Sent {
    Json body;
    Frame frame;
    int64_t seq() const { return body.at("seq").get<int64_t>(); }
  };

  // Connects and subscribes the in-topic; throws when either fails.
  SimulatedRelayPhone(const TestBroker& broker, SimulatedRelayPhoneOptions options);
  ~SimulatedRelayPhone();
  SimulatedRelayPhone(const SimulatedRelayPhone&) = delete;
  SimulatedRelayPhone& operator=(const SimulatedRelayPhone&) = delete;

  const std::string& clientId() const { return options_.clientId; }
  // Opens a new session on the same broker (after the broker restarted); the numbering goes on.
  void reconnect();

  // A direct-device entry as phones announce them; "dps" as a JSON object, or as JSON text.
  static Json deviceEntry(const std::string& devId, const Json& dps, bool online, bool dpsAsText = false);
  // A DP item (reports and commands): "dps" as JSON text.
  static Json dpItem(const std::string& devId, const Json& dps);

  // Each sends one message under the phone's next number (unless `body` has one), stamped with its client
  // id, "v" 1 and target "all" unless given, and answers what was sent once the broker acknowledged it.
  Sent send(Json body);
  Sent announce(const std::string& type, const Json& entries, bool needRsp, const std::string& target = "all");
  Sent report(const std::string& devId, const Json& dps);
  Sent command(const std::string& target, const std::string& devId, const Json& dps);
  Sent heartbeat();
  Sent respond(const Json& request, int64_t result = 0);
  // Publishes a frame again exactly as it was.
  void replay(const Frame& frame);
  // Seals `body` (numbered as by send) and flips one bit of its ciphertext before publishing.
  Sent sendTampered(Json body);
  // Seals `body` (numbered as by send) under another key.
  Sent sendWithKey(Json body, const std::string& key);

  // No automatic answers while silent.
  void setSilent(bool silent);
  // The entries this phone answers a full announcement with (a "re_sync").
  void setDirectDevices(const Json& entries);

  // The bodies received from other phones and addressed to all or to this phone, in order.
  std::vector<Json> received() const;
  std::vector<Json> received(const std::string& type) const;
  // Frames on the in-topic that did not open under the key.
  size_t undecodable() const;
  // Waits (bounded: the broker is a real peer) until `condition` holds for the bodies received.
  bool waitFor(const std::function<bool(const std::vector<Json>&)>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Waits until `count` bodies of `type` were received; the last of them, or none.
  std::optional<Json> waitForType(const std::string& type, size_t count = 1,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct Receiver;

 private:
  void connect();
  Json stamp(Json body);
  Sent publish(Json body, const Frame& frame);
  void arrived(const Frame& frame);  // on the session's queue
  void answer(const Json& body);     // on the session's queue

  const TestBroker& broker_;
  const SimulatedRelayPhoneOptions options_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<MqttSession> session_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int64_t lastSeq_ = 1;  // the first message takes 2, as phones number
  bool silent_ = false;
  Json directDevices_ = Json::array();
  std::vector<Json> received_;
  size_t undecodable_ = 0;
};

}  // namespace vanyx::testbed
