// RelayForwarder: the cloud's part in the phone relay network. One MQTT session on the test broker takes
// every payload that a phone publishes on "qel/mb/out/<id>" and republishes it unchanged, in order, on
// "qel/mb/in/<id>", where every phone of that relay network reads. It can hold payloads (republished later,
// in order) or drop them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {
class DispatchQueue;
class MqttSession;
}  // namespace vanyx

namespace vanyx::testbed {

class TestBroker;

class RelayForwarder {
 public:
  enum class Mode { Forward, Hold, Drop };

  // Connects with the broker account given and subscribes "qel/mb/out/+"; throws when either fails.
  RelayForwarder(const TestBroker& broker, std::string userName, std::string password);
  ~RelayForwarder();
  RelayForwarder(const RelayForwarder&) = delete;
  RelayForwarder& operator=(const RelayForwarder&) = delete;

  // What happens to the payloads that arrive from now on.
  void setMode(Mode mode);
  // Republishes every held payload in the order it arrived, then forwards again.
  void release();
  // Opens a new session on the same broker (after the broker restarted) and subscribes again.
  void reconnect();

  // Every payload taken from an out-topic so far, with the relay id of its topic, in order.
  std::vector<std::pair<std::string, Bytes>> taken() const;
  size_t forwardedCount() const;
  size_t droppedCount() const;
  // Waits (bounded: the broker is a real peer) until `count` payloads have been taken.
  bool waitForTaken(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct Receiver;

 private:
  void connect();
  void took(const std::string& relayId, const Bytes& payload);  // on the session's queue

  const TestBroker& broker_;
  const std::string userName_;
  const std::string password_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<MqttSession> session_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::Forward;
  std::vector<std::pair<std::string, Bytes>> taken_;
  std::vector<std::pair<std::string, Bytes>> held_;
  size_t forwarded_ = 0;
  size_t dropped_ = 0;
};

}  // namespace vanyx::testbed
