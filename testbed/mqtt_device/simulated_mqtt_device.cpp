/*
 * Acts as one device on a test broker: payloads arriving on the out-topic are decoded, recorded
 * under mutex_ and, where the options or a handler ask for it, answered on the in-topic. The
 * constructor blocks until the session is connected and subscribed, so a constructed object is
 * ready to receive. Publishing ends in publishRaw, which blocks its caller until the session
 * completes, so replies run on echoQueue_ and not on the queue handed to the session. Sequence
 * numbers, recorded commands and the handler are shared between these threads and the test's own,
 * hence the mutex.
 */
#include "testbed/mqtt_device/simulated_mqtt_device.h"

#include <future>
#include <stdexcept>

#include "foundation/byte_writer.h"
#include "foundation/clock.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/json.h"
#include "foundation/dispatch.h"
#include "foundation/random.h"
#include "mqtt/codec/core_mq_model.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"

namespace vanyx::testbed {

// Stands between session and device so that the device can be cut off. newMessage holds the mutex
// for the whole of received(), so once the destructor has cleared the pointer under that mutex, no
// delivery is still running and later ones do nothing.
struct SimulatedMqttDevice::Receiver : MqttSessionDelegate {
  SimulatedMqttDevice* device = nullptr;
  std::mutex mutex;
  void newMessage(MqttSession&, const Bytes& data, const std::string& topic, uint8_t, bool, uint16_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (device != nullptr) device->received(data, topic);
  }
};

namespace {

// Waits for one completion of the session (bounded).
template <typename Start>
std::optional<VanyxError> await(Start start) {
  // The callback shares ownership of the promise, so a completion that arrives after the timeout
  // still has a live object to set. start must complete at most once, since a second set_value
  // throws.
  auto promise = std::make_shared<std::promise<std::optional<VanyxError>>>();
  auto future = promise->get_future();
  start([promise](const std::optional<VanyxError>& error) { promise->set_value(error); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return VanyxError("testbed", -1, "timed out");
  }
  return future.get();
}

}  // namespace

SimulatedMqttDevice::SimulatedMqttDevice(const TestBroker& broker, SimulatedMqttDeviceOptions options)
    : options_(std::move(options)), random_(vanyxsdk_randomIntBetween(1, 0x7FFFFFFF)) {
  queue_ = DispatchQueue::create("testbed.mqtt_device." + options_.devId);
  echoQueue_ = DispatchQueue::create("testbed.mqtt_device.echo." + options_.devId);
  MqttSessionOptions sessionOptions;
  sessionOptions.clientId = "simdev_" + options_.devId;
  sessionOptions.userName = options_.userName;
  sessionOptions.password = options_.password;
  sessionOptions.keepAliveInterval = 0;  // the test's own clock must not end the device's session
  // The session is set up to trust the broker's own CA file alone, with the system store switched
  // off.
  TlsTrustPolicy trust;
  trust.useSystemTrustStore = false;
  trust.caFiles = {broker.caCertPath()};
  trust.domainName = broker.hostName();
  session_ = MqttSession::create(sessionOptions, queue_, trust);
  receiver_ = std::make_shared<Receiver>();
  // The pointer is set before the delegate is installed, so the first delivery already finds its
  // device.
  receiver_->device = this;
  session_->setDelegate(receiver_);
  if (auto error = await([&](auto done) { session_->connectTo(broker.host(), broker.port(), done); })) {
    throw std::runtime_error("simulated device cannot connect: " + error->message);
  }
  auto granted = std::make_shared<std::promise<bool>>();
  auto future = granted->get_future();
  session_->subscribe(outTopic(), 1, [granted](const std::optional<VanyxError>& error, const std::vector<uint8_t>& qos) {
    // A broker can refuse a subscription inside its acknowledgement without any session error.
    // Codes from 0x80 up mean refusal, so {1} counts as granted while {0x80} or an empty list does
    // not.
    granted->set_value(!error && !qos.empty() && qos[0] < 0x80);
  });
  // get() is reached only when the future is ready; otherwise it would block with no limit.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !future.get()) {
    throw std::runtime_error("simulated device cannot subscribe " + outTopic());
  }
}

// The order matters. Detaching first stops new answers from being queued, the queue then drains
// while the session can still publish, and the session closes last. Queued tasks capture this, so
// they have to finish before the members go.
SimulatedMqttDevice::~SimulatedMqttDevice() {
  {
    std::lock_guard<std::mutex> lock(receiver_->mutex);
    receiver_->device = nullptr;
  }
  echoQueue_.reset();  // runs the answers already queued
  await([&](auto done) { session_->close(done); });
}

// Runs under the Receiver's lock. It decides on all replies while holding mutex_, then releases it
// before waking waiters and queueing work, because the replies themselves take mutex_ to draw a
// sequence number.
void SimulatedMqttDevice::received(const Bytes& data, const std::string& topic) {
  if (topic != outTopic()) return;
  // A device reads its commands as the app reads reports: by its version, with its key.
  auto response = VanyxCoreMQModel::decodePayloadData(data, inTopic(), options_.pv, Value(options_.localKey));
  std::optional<Command> echo;
  std::optional<Command> handled;
  bool signalQuery = false;
  std::optional<Value> membership;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!response) {
      // Such a payload is only counted: it does not enter commands_, does not satisfy
      // waitForCommands and gets no reply.
      ++undecodable_;
    } else {
      Command c{response->protocol(), response->data(), response->s(), response->r(), response->time()};
      // For example, data {"dps": {"1": true}} in protocol 5 comes back through reportDps as
      // protocol 4 with the same "dps" and this device's "devId".
      if (options_.echoDpCommands && c.protocol == 5 && c.data.is_object() && c.data.contains("dps")) echo = c;
      signalQuery = options_.answerSignalQueries && c.protocol == 22 && c.data.is_object() &&
                    c.data.value("reqType", Value()) == Value("sigQry");
      if (options_.answerGroupMembership && c.protocol == 202 && c.data.is_object()) {
        const Value cids = c.data.value("cids", Value::array());
        Value rets = Value::array();
        // One code per node: cids ["a", "b"] with membershipResult 0 gives rets [0, 0]. When
        // "cids" is missing or not an array, rets stays empty.
        for (size_t i = 0; i < (cids.is_array() ? cids.size() : 0); ++i) rets.push_back(options_.membershipResult);
        membership = Value{{"gid", c.data.value("gid", Value())},
                           {"action", c.data.value("action", Value())},
                           {"rets", rets},
                           {"cids", cids}};
      }
      // Copied here because the next statement moves c away.
      if (commandHandler_) handled = c;
      commands_.push_back(std::move(c));
    }
  }
  changed_.notify_all();
  // The tasks capture copies of the data, since the locals of this call are gone by the time they
  // run.
  if (echo) echoQueue_->async([this, dps = echo->data["dps"]] { reportDps(dps); });
  if (handled) {
    // The handler is read when the task runs: one removed meanwhile is not called.
    echoQueue_->async([this, command = *handled] {
      std::function<void(const Command&)> handler;
      {
        // The handler is copied under the lock and called outside it, so it may itself call
        // commands(), publishReport() or setCommandHandler(), which lock this non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        handler = commandHandler_;
      }
      if (handler) handler(command);
    });
  }
  if (membership) echoQueue_->async([this, answer = *membership] { publishReport(203, answer); });
  if (signalQuery) {
    echoQueue_->async([this] { publishReport(23, Value{{"reqType", "sigQry"}, {"data", {{"signal", kSignal}}}}); });
  }
}

void SimulatedMqttDevice::setCommandHandler(std::function<void(const Command& command)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandHandler_ = std::move(handler);
}

std::vector<SimulatedMqttDevice::Command> SimulatedMqttDevice::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

size_t SimulatedMqttDevice::undecodable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return undecodable_;
}

bool SimulatedMqttDevice::waitForCommands(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is the total since construction, as commands_ is not cleared. If it is already
  // reached the call returns at once; false means the limit passed first.
  return changed_.wait_for(lock, limit, [&] { return commands_.size() >= count; });
}

Bytes SimulatedMqttDevice::publishReport(int64_t protocol, const Value& data, std::optional<double> time,
                                         std::optional<int64_t> s) {
  int64_t sequence = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A given s moves the counter forward but not back. With nextS_ at 5, s = 9 sends 9 and leaves
    // 10 as next, while s = 2 sends 2 and leaves 5.
    sequence = s.value_or(nextS_);
    nextS_ = std::max(nextS_, sequence + 1);
  }
  const Value& body = data;
  // The default time is cut to whole seconds; a time given by the caller keeps its fraction.
  const double t = time.value_or(static_cast<double>(static_cast<int64_t>(Clock::wallSecondsSince1970())));
  auto payload = VanyxCoreMQModel::encodePayload(options_.pv, options_.devId, body, Value(options_.localKey),
                                                 protocol, t, sequence, random_);
  if (!payload) throw std::runtime_error("simulated device cannot encode its report");
  publishRaw(*payload);
  // The exact bytes sent are returned, so a caller can hand them to publishRaw to repeat the frame
  // with the same s and r.
  return *payload;
}

Bytes SimulatedMqttDevice::publishCloudMessage(int64_t protocol, const std::string& type, const Value& data) {
  // The frame below is built by hand with a fixed "2.2" prefix, so a device set to another version
  // is refused before a sequence number is used up.
  if (options_.pv != 2.2) throw std::runtime_error("cloud messages are sent in version 2.2");
  int64_t sequence = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sequence = nextS_++;
  }
  const Value inner{{"protocol", protocol},
                    {"t", static_cast<int64_t>(Clock::wallSecondsSince1970())},
                    {"data", data},
                    {"type", type}};
  const std::string text = *vanyxsdk_JSONString(inner);
  auto cipher = vanyxsdk_aes128EncryptWithKeyData(Bytes(text.begin(), text.end()),
                                                  Bytes(options_.localKey.begin(), options_.localKey.end()));
  if (!cipher) throw std::runtime_error("simulated device cannot encrypt");
  // The tail is built first because the CRC in front of it covers all of it: s, r and the
  // ciphertext. The frame is "2.2" (3 bytes), CRC, s and r (4 bytes each, big-endian), then the
  // ciphertext from offset 15.
  ByteWriter tail;
  tail.u32be(static_cast<uint32_t>(sequence)).u32be(static_cast<uint32_t>(random_)).bytes(*cipher);
  ByteWriter out;
  out.string("2.2").u32be(vanyxsdk_crc32(tail.data())).bytes(tail.data());
  Bytes payload = out.take();
  publishRaw(payload);
  return payload;
}

Bytes SimulatedMqttDevice::reportDps(const Value& dps, std::optional<double> time) {
  Value data = Value::object();
  data["devId"] = options_.devId;
  data["dps"] = dps;
  return publishReport(4, data, time);
}

void SimulatedMqttDevice::publishRaw(const Bytes& payload) {
  // Blocks for up to 30 s; a session error and a timeout both end in the same exception.
  if (auto error = await([&](auto done) { session_->publish(payload, inTopic(), false, 1, done); })) {
    throw std::runtime_error("simulated device cannot publish: " + error->message);
  }
}

}  // namespace vanyx::testbed
