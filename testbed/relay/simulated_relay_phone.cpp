/*
 * Plays one phone on the relay topics. Outgoing bodies are stamped with the missing header fields,
 * sealed and published, and the caller gets back both the body and its frame. Incoming frames
 * reach arrived() through the Receiver, which opens them, drops what is not for this phone,
 * records the rest, wakes the waiters and lets answer() reply. The mutex guards the session
 * pointer, the numbering, the answer settings and the received bodies; it is released before each
 * call to the broker, because the session's queue needs it too.
 */
#include "testbed/relay/simulated_relay_phone.h"

#include <stdexcept>

#include "foundation/dispatch.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"
#include "testbed/relay/relay_broker_session.h"
#include "testbed/relay/relay_frame.h"

namespace vanyx::testbed {

namespace {

constexpr int64_t kPhoneOnlineStatus = 1000;
constexpr int64_t kPhoneReport = 1001;
constexpr int64_t kPhoneHeartbeat = 1003;
constexpr int64_t kPhoneResponse = 1100;
constexpr int64_t kPhoneReSync = 1101;
constexpr int64_t kPhoneCommand = 1102;

}  // namespace

// Stands between the session and the phone so that a late message cannot reach a destroyed phone.
// Its mutex is held for the whole of arrived(), so clearing `phone` waits for a running delivery
// to end.
struct SimulatedRelayPhone::Receiver : MqttSessionDelegate {
  std::mutex mutex;
  SimulatedRelayPhone* phone = nullptr;
  void newMessage(MqttSession&, const Bytes& data, const std::string&, uint8_t, bool, uint16_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (phone != nullptr) phone->arrived(data);
  }
};

SimulatedRelayPhone::SimulatedRelayPhone(const TestBroker& broker, SimulatedRelayPhoneOptions options)
    : broker_(broker), options_(std::move(options)) {
  // Checked before connecting: sealing reads 16 key bytes, and openRelayFrame rejects every frame
  // under a shorter key.
  if (options_.key.size() < 16) throw std::invalid_argument("a relay key has at least 16 bytes");
  queue_ = DispatchQueue::create("testbed.relay.phone." + options_.clientId);
  receiver_ = std::make_shared<Receiver>();
  // Must precede connect(), since messages can arrive as soon as the topic is subscribed.
  receiver_->phone = this;
  connect();
}

// Detaches the receiver first, so that messages arriving while the session closes are ignored
// instead of touching members about to go.
SimulatedRelayPhone::~SimulatedRelayPhone() {
  {
    std::lock_guard<std::mutex> lock(receiver_->mutex);
    receiver_->phone = nullptr;
  }
  std::shared_ptr<MqttSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
  }
  closeRelayBrokerSession(*session);
}

// Stores the session before subscribing, because the first message may already make answer()
// publish through session_.
void SimulatedRelayPhone::connect() {
  auto session = openRelayBrokerSession(broker_, "relay-phone-" + options_.clientId, options_.userName,
                                        options_.password, queue_, receiver_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = session;
  }
  subscribeRelayTopic(*session, "qel/mb/in/" + options_.relayId);
}

// Closes the old session before opening the next, as both use the same MQTT client id and a broker
// admits only one connection per id. Numbering, received bodies and settings carry over.
void SimulatedRelayPhone::reconnect() {
  std::shared_ptr<MqttSession> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = session_;
  }
  closeRelayBrokerSession(*old);
  connect();
}

SimulatedRelayPhone::Json SimulatedRelayPhone::deviceEntry(const std::string& devId, const Json& dps, bool online,
                                                           bool dpsAsText) {
  return {{"devId", devId}, {"dps", dpsAsText ? Json(dps.dump()) : dps}, {"online", online}};
}

SimulatedRelayPhone::Json SimulatedRelayPhone::dpItem(const std::string& devId, const Json& dps) {
  return {{"devId", devId}, {"dps", dps.dump()}};
}

// Fills in only absent fields, so a caller can force any of them. A given "seq" does not move the
// counter: after number 4, a body with "seq" 9 keeps 9 and the next unnumbered one gets 5. Takes
// mutex_, so the caller must not hold it.
SimulatedRelayPhone::Json SimulatedRelayPhone::stamp(Json body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!body.contains("seq")) body["seq"] = ++lastSeq_;
  if (!body.contains("from")) body["from"] = options_.clientId;
  if (!body.contains("target")) body["target"] = "all";
  if (!body.contains("v")) body["v"] = 1;
  return body;
}

// Sends `frame` as it is; `body` is only handed back, and the caller sees to it that the two
// belong together. The copied pointer keeps the session alive if reconnect() swaps it meanwhile. A
// failed publish throws, and the number already taken is not given back.
SimulatedRelayPhone::Sent SimulatedRelayPhone::publish(Json body, const Frame& frame) {
  std::shared_ptr<MqttSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
  }
  if (auto error = publishRelayPayload(*session, "qel/mb/out/" + options_.relayId, frame)) {
    throw std::runtime_error("relay phone cannot publish: " + error->message);
  }
  return Sent{std::move(body), frame};
}

SimulatedRelayPhone::Sent SimulatedRelayPhone::send(Json body) {
  body = stamp(std::move(body));
  Frame frame = sealRelayFrame(body, options_.key);
  return publish(std::move(body), frame);
}

// The target is set here, so stamp() leaves it alone. Only type "clear_and_add" with `needRsp`
// true makes another simulated phone answer with its device list.
SimulatedRelayPhone::Sent SimulatedRelayPhone::announce(const std::string& type, const Json& entries, bool needRsp,
                                                        const std::string& target) {
  return send({{"protocol", kPhoneOnlineStatus},
               {"type", type},
               {"target", target},
               {"data", entries},
               {"ext", {{"need_rsp", needRsp}}}});
}

SimulatedRelayPhone::Sent SimulatedRelayPhone::report(const std::string& devId, const Json& dps) {
  return send({{"protocol", kPhoneReport}, {"type", "report_dps"}, {"data", Json::array({dpItem(devId, dps)})}});
}

SimulatedRelayPhone::Sent SimulatedRelayPhone::command(const std::string& target, const std::string& devId,
                                                       const Json& dps) {
  return send({{"protocol", kPhoneCommand},
               {"type", "send_dps"},
               {"target", target},
               {"data", Json::array({dpItem(devId, dps)})}});
}

SimulatedRelayPhone::Sent SimulatedRelayPhone::heartbeat() {
  return send({{"protocol", kPhoneHeartbeat}, {"type", "heartbeat"}});
}

// "ext" names the request by its sender and number, while the response gets a number of its own.
// Throws when the request lacks "from" or "seq". Works while silent too, since only answer() looks
// at that flag.
SimulatedRelayPhone::Sent SimulatedRelayPhone::respond(const Json& request, int64_t result) {
  return send({{"protocol", kPhoneResponse},
               {"type", "response"},
               {"target", request.at("from")},
               {"ext", {{"from", request.at("from")}, {"seq", request.at("seq")}, {"result", result}}}});
}

// Bypasses stamp() and sealing, so the old number and IV go out again and the counter stays put.
void SimulatedRelayPhone::replay(const Frame& frame) { publish(Json(), frame); }

// The tag no longer matches, so receivers count the frame as undecodable, and so does this phone
// if the relay brings it back. The returned body is the one sealed before the change.
SimulatedRelayPhone::Sent SimulatedRelayPhone::sendTampered(Json body) {
  body = stamp(std::move(body));
  Frame frame = sealRelayFrame(body, options_.key);
  frame.at(12) ^= 0x01;  // the first ciphertext byte
  return publish(std::move(body), frame);
}

SimulatedRelayPhone::Sent SimulatedRelayPhone::sendWithKey(Json body, const std::string& key) {
  body = stamp(std::move(body));
  Frame frame = sealRelayFrame(body, key);
  return publish(std::move(body), frame);
}

void SimulatedRelayPhone::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void SimulatedRelayPhone::setDirectDevices(const Json& entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  directDevices_ = entries;
}

// Runs for this phone's own messages as well, because the relay returns them on the shared
// in-topic; the "from" check drops those. A body without a "target" is addressed to nobody and is
// dropped too. Frames that fail to open are counted before any such filtering.
void SimulatedRelayPhone::arrived(const Frame& frame) {
  auto body = openRelayFrame(frame, options_.key);
  if (!body || !body->is_object()) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++undecodable_;
    return;
  }
  const std::string from = body->value("from", "");
  const std::string target = body->value("target", "");
  if (from == options_.clientId || (target != "all" && target != options_.clientId)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(*body);
  }
  // Waiters wake before the answer goes out, so seeing a request in received() does not mean it
  // has been answered.
  changed_.notify_all();
  answer(*body);
}

// A command from "p2" with number 7 gets a response to "p2" whose "ext" holds "p2", 7 and result
// 0. A full announcement gets a re-sync, which the other side answers with a response; responses
// get no answer, so the exchange ends there.
void SimulatedRelayPhone::answer(const Json& body) {
  if (!body.contains("from") || !body.contains("seq")) return;  // nothing to address an answer to
  const int64_t protocol = body.value("protocol", int64_t{0});
  const std::string type = body.value("type", "");
  Json reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_) return;
    if (protocol == kPhoneReSync || protocol == kPhoneCommand) {
      reply = {{"protocol", kPhoneResponse},
               {"type", "response"},
               {"target", body.at("from")},
               {"ext", {{"from", body.at("from")}, {"seq", body.at("seq")}, {"result", 0}}}};
    } else if (protocol == kPhoneOnlineStatus && type == "clear_and_add" && body.contains("ext") &&
               body.at("ext").is_object() && body.at("ext").value("need_rsp", false)) {
      reply = {{"protocol", kPhoneReSync}, {"type", "re_sync"}, {"target", body.at("from")}, {"data", directDevices_}};
    } else {
      return;
    }
  }
  // stamp() locks mutex_ itself, which is why the block above has to end first.
  reply = stamp(std::move(reply));
  std::shared_ptr<MqttSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
  }
  // From the session's own queue: published without waiting for the acknowledgement.
  session->publish(sealRelayFrame(reply, options_.key), "qel/mb/out/" + options_.relayId, false, 1, {});
}

std::vector<SimulatedRelayPhone::Json> SimulatedRelayPhone::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<SimulatedRelayPhone::Json> SimulatedRelayPhone::received(const std::string& type) const {
  std::vector<Json> matching;
  for (const auto& body : received()) {
    if (body.value("type", "") == type) matching.push_back(body);
  }
  return matching;
}

size_t SimulatedRelayPhone::undecodable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return undecodable_;
}

// `condition` runs with mutex_ held, so it must not call received(), send() or anything else here
// that locks it. Bodies are never removed, so one that came before the call counts as well.
bool SimulatedRelayPhone::waitFor(const std::function<bool(const std::vector<Json>&)>& condition,
                                  std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return condition(received_); });
}

// Gives the body that completes the count, not the newest: with three reports received and `count`
// 2, it is the second. A `count` of 0 never matches and waits out the limit.
std::optional<SimulatedRelayPhone::Json> SimulatedRelayPhone::waitForType(const std::string& type, size_t count,
                                                                          std::chrono::milliseconds limit) const {
  std::optional<Json> last;
  waitFor(
      [&](const std::vector<Json>& bodies) {
        size_t seen = 0;
        for (const auto& body : bodies) {
          if (body.value("type", "") == type && ++seen == count) {
            last = body;
            return true;
          }
        }
        return false;
      },
      limit);
  return last;
}

}  // namespace vanyx::testbed
