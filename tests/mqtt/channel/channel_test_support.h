// Shared pieces of the channel tests: a delegate that records what the channel tells it, and a second MQTT
// session on the test broker that plays the device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/dispatch.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_channel_delegate.h"
#include "mqtt/channel/mqtt_config_model.h"
#include "mqtt/codec/response_message_model.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/broker/test_broker.h"

namespace vanyx::channeltest {

using namespace std::chrono_literals;

// A TLS login to the test broker with its app account, for host name `mbHost` at address `mbIp`.
inline std::shared_ptr<VanyxSmartMQTTConfigModel> brokerLogin(std::string clientId, uint16_t port,
                                                              std::string mbHost = testbed::TestBroker::kHostName,
                                                              std::optional<std::string> mbIp = "127.0.0.1") {
  auto m = std::make_shared<VanyxSmartMQTTConfigModel>();
  m->clientId = std::move(clientId);
  m->userName = "app";
  m->password = "app-secret";
  m->mbHost = std::move(mbHost);
  m->mbIp = std::move(mbIp);
  m->port = port;
  m->useSSL = true;
  return m;
}

// Records every delegate call, and whether each came on the main thread.
class RecordingDelegate : public VanyxSmartMQTTChannelDelegate {
 public:
  struct State {
    int state;
    std::optional<VanyxError> error;
  };
  struct Message {
    std::shared_ptr<VanyxSmartResponseMessageModel> model;
    std::string topic;
  };

  void mqttChannelConnectState(VanyxSmartMQTTChannel&, int state, const std::optional<VanyxError>& error) override {
    update([&] { states.push_back({state, error}); });
  }
  void mqttChannelDidReceiveMessage(VanyxSmartMQTTChannel&, const std::shared_ptr<VanyxSmartResponseMessageModel>& m,
                                    const std::string& topic) override {
    update([&] { messages.push_back({m, topic}); });
  }
  void mqttChannelDidReceiveOriginData(VanyxSmartMQTTChannel&, const Bytes& data, const std::string& topic) override {
    update([&] { origin.emplace_back(topic, data); });
  }
  void degradeHost(const std::string& host) override {
    update([&] { degraded.push_back(host); });
  }

  // Waits (bounded, real time: the broker is a real peer) until `pred` holds.
  bool waitFor(const std::function<bool(RecordingDelegate&)>& pred, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(*this); });
  }
  bool waitForState(int state, size_t atLeast = 1) {
    return waitFor([&](RecordingDelegate& d) { return d.countState(state) >= atLeast; });
  }
  size_t countState(int state) const {
    size_t n = 0;
    for (const auto& s : states) n += s.state == state ? 1 : 0;
    return n;
  }
  template <typename Fn>
  auto locked(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(*this);
  }

  std::vector<State> states;
  std::vector<Message> messages;
  std::vector<std::pair<std::string, Bytes>> origin;
  std::vector<std::string> degraded;
  bool allOnMain = true;  // read through locked(): calls may still come from another thread

 private:
  template <typename Fn>
  void update(Fn fn) {
    std::lock_guard lock(mutex_);
    allOnMain = allOnMain && isMainThread();
    fn();
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Waits for one completion of a success/failure pair; answers the error, none on success.
class Outcome {
 public:
  VanyxSuccessHandler success() {
    return [this] { set(std::nullopt); };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) { set(e); };
  }
  std::optional<VanyxError> get() {
    if (future_.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return VanyxError("test", -1, "no completion");
    }
    return future_.get();
  }
  int calls() const { return calls_; }

 private:
  void set(std::optional<VanyxError> e) {
    if (calls_++ == 0) {
      onMain_ = isMainThread();
      promise_.set_value(std::move(e));
    }
  }

 public:
  bool onMain_ = false;  // of the first completion; read after get()

 private:
  std::atomic<int> calls_{0};
  std::promise<std::optional<VanyxError>> promise_;
  std::future<std::optional<VanyxError>> future_ = promise_.get_future();
};

// A plain client session on the broker, playing the device: subscribes its command topic and publishes
// its reports.
class DeviceSession : public MqttSessionDelegate {
 public:
  static std::shared_ptr<DeviceSession> connect(const testbed::TestBroker& broker, const std::string& user,
                                                const std::string& password) {
    auto device = std::make_shared<DeviceSession>();
    MqttSessionOptions options;
    options.clientId = "device-" + user;
    options.userName = user;
    options.password = password;
    TlsTrustPolicy policy;
    policy.useSystemTrustStore = false;
    policy.caFiles = {broker.caCertPath()};
    policy.domainName = broker.hostName();
    device->session = MqttSession::create(options, device->queue, policy);
    device->session->setDelegate(device);
    std::promise<std::optional<VanyxError>> done;
    device->session->connectTo(broker.host(), broker.port(), [&](const std::optional<VanyxError>& e) { done.set_value(e); });
    auto error = done.get_future().get();
    EXPECT_FALSE(error) << error->message << "\n" << broker.log();
    return device;
  }

  void subscribe(const std::string& topic) {
    std::promise<std::vector<uint8_t>> done;
    session->subscribe(topic, 1, [&](const std::optional<VanyxError>&, const std::vector<uint8_t>& g) { done.set_value(g); });
    EXPECT_EQ(done.get_future().get(), std::vector<uint8_t>{1});
  }
  void publish(const std::string& topic, const Bytes& data) {
    std::promise<std::optional<VanyxError>> done;
    session->publish(data, topic, false, 1, [&](const std::optional<VanyxError>& e) { done.set_value(e); });
    EXPECT_FALSE(done.get_future().get());
  }

  void newMessage(MqttSession&, const Bytes& data, const std::string& topic, uint8_t, bool, uint16_t) override {
    std::lock_guard lock(mutex_);
    received.emplace_back(topic, data);
    changed_.notify_all();
  }
  bool waitForMessages(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return received.size() >= n; });
  }
  // A copy of the i-th message (which must have arrived): the session's queue may be appending meanwhile.
  Bytes payload(size_t i) {
    std::lock_guard lock(mutex_);
    return received.at(i).second;
  }

  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("device.session");
  std::shared_ptr<MqttSession> session;
  std::vector<std::pair<std::string, Bytes>> received;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace vanyx::channeltest
