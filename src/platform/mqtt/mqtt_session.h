// An MQTT 3.1.1 client session: one connection attempt to a broker, over a replaceable transport.
//
// Every callback (events, packets, completions) runs on the session's queue. The operations may be called
// from any thread. Every operation completes exactly once; when the session ends, every completion still
// outstanding fails.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "platform/mqtt/mqtt_error.h"
#include "platform/mqtt/mqtt_packet.h"
#include "platform/mqtt/mqtt_transport.h"

namespace vanyx {

class DispatchQueue;
class MqttSession;

// Session status numbers.
enum MqttSessionStatus : int {
  MqttSessionStatusCreated = 0,
  MqttSessionStatusConnecting = 1,
  MqttSessionStatusConnected = 2,
  MqttSessionStatusDisconnecting = 3,
  MqttSessionStatusClosed = 4,
  MqttSessionStatusError = 5,
};

// Connection event numbers.
enum MqttSessionEvent : int {
  MqttSessionEventConnected = 0,
  MqttSessionEventConnectionRefused = 1,
  MqttSessionEventConnectionClosed = 2,
  MqttSessionEventConnectionError = 3,
  MqttSessionEventProtocolError = 4,
  MqttSessionEventConnectionClosedByBroker = 5,
};

struct MqttSessionOptions {
  std::string clientId;
  std::optional<std::string> userName;
  std::optional<std::string> password;
  uint16_t keepAliveInterval = 60;  // seconds; 0 switches keep-alive off
  bool cleanSession = true;
  std::optional<MqttWill> will;
  uint8_t protocolLevel = 4;
  // Transport open plus CONNACK must finish within this time.
  Duration connectTimeout = std::chrono::seconds(30);
  // Larger packets from the broker end the session with a protocol error.
  size_t maxIncomingPacketSize = 16 * 1024 * 1024;
};

// Callbacks of a session, on its queue. All have empty defaults.
class MqttSessionDelegate {
 public:
  virtual ~MqttSessionDelegate() = default;
  // A connection event (MqttSessionEvent) with the error that caused it, if any.
  virtual void handleEvent(MqttSession& /*session*/, int /*event*/, const std::optional<VanyxError>& /*error*/) {}
  // A PUBLISH from the broker (acknowledged after this returns when its QoS is 1).
  virtual void newMessage(MqttSession& /*session*/, const Bytes& /*data*/, const std::string& /*topic*/,
                          uint8_t /*qos*/, bool /*retained*/, uint16_t /*messageId*/) {}
  // A publish of ours is done: written (QoS 0, message id 0) or acknowledged by the broker (QoS 1).
  virtual void messageDelivered(MqttSession& /*session*/, uint16_t /*messageId*/, const std::string& /*topic*/,
                                const Bytes& /*data*/, uint8_t /*qos*/, bool /*retained*/) {}
  // Every control packet, just before it is written / just after it was decoded.
  virtual void sending(MqttSession& /*session*/, const MqttPacket& /*packet*/) {}
  virtual void received(MqttSession& /*session*/, const MqttPacket& /*packet*/) {}
};

using MqttCompletion = std::function<void(const std::optional<VanyxError>& error)>;
using MqttSubscribeCompletion =
    std::function<void(const std::optional<VanyxError>& error, const std::vector<uint8_t>& grantedQos)>;

class MqttSession : public MqttTransportDelegate, public std::enable_shared_from_this<MqttSession> {
 public:
  static std::shared_ptr<MqttSession> create(MqttSessionOptions options, std::shared_ptr<DispatchQueue> queue,
                                             TlsTrustPolicy securityPolicy);
  ~MqttSession() override;

  void setDelegate(std::weak_ptr<MqttSessionDelegate> delegate);
  // The transport to connect over; set before connect(). connectTo() makes a TLS one.
  void setTransport(std::shared_ptr<MqttTransport> transport);
  std::shared_ptr<MqttTransport> transport() const;

  int status() const { return status_.load(); }
  const MqttSessionOptions& options() const { return options_; }
  const TlsTrustPolicy& securityPolicy() const { return securityPolicy_; }
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  // Opens the transport, sends CONNECT and completes on CONNACK (or failure). A session connects once.
  void connect(MqttCompletion completion);
  // The same over a new MqttTlsTransport to host:port verified with the security policy.
  void connectTo(std::string host, uint16_t port, MqttCompletion completion);
  // Sends DISCONNECT when connected and closes the transport (event 2). Completes when closed.
  void close(MqttCompletion completion = {});

  // Subscribes one topic filter at QoS 0 or 1. The completion gets the broker's granted list (0x80 =
  // refused). Answers the message id, 0 when the request failed at once.
  uint16_t subscribe(const std::string& topic, uint8_t qos, MqttSubscribeCompletion completion);
  uint16_t unsubscribe(const std::string& topic, MqttCompletion completion);
  // Publishes at QoS 0 (completes once written; answers 0) or QoS 1 (completes on the broker's PUBACK;
  // answers the message id). 0 also when the request failed at once.
  uint16_t publish(const Bytes& data, const std::string& topic, bool retain, uint8_t qos, MqttCompletion completion);

  // MqttTransportDelegate, on the queue.
  void mqttTransportDidOpen(MqttTransport& transport) override;
  void mqttTransportDidFail(MqttTransport& transport, const VanyxError& error) override;
  void mqttTransportDidClose(MqttTransport& transport) override;
  void mqttTransportDidReceive(MqttTransport& transport, const Bytes& data) override;

 private:
  struct Pending {
    MqttPacketType request = MqttPacketType::Publish;
    std::string topic;
    Bytes data;
    bool retain = false;
    uint8_t qos = 0;
    MqttCompletion completion;
    MqttSubscribeCompletion subscribeCompletion;
  };

  MqttSession(MqttSessionOptions options, std::shared_ptr<DispatchQueue> queue, TlsTrustPolicy securityPolicy);
  std::shared_ptr<MqttSessionDelegate> delegate() const;
  void onQueue(std::function<void(MqttSession&)> task);
  uint16_t allocateMessageId();
  void releaseMessageId(uint16_t id);
  uint16_t startRequest(MqttPacket packet, Pending pending);

  std::optional<VanyxError> sendPacket(const MqttPacket& packet);
  void handlePacket(const MqttPacket& packet);
  void handleConnack(const MqttPacket& packet);
  void completePending(uint16_t id, MqttPacketType expected, const MqttPacket& packet);
  void armKeepAlive(Duration delay);
  void keepAliveFired();
  void end(int event, std::optional<VanyxError> error);

  const MqttSessionOptions options_;
  const std::shared_ptr<DispatchQueue> queue_;
  const TlsTrustPolicy securityPolicy_;
  std::atomic<int> status_{MqttSessionStatusCreated};

  mutable std::mutex mutex_;  // guards the delegate, the transport and the message ids
  std::weak_ptr<MqttSessionDelegate> delegate_;
  std::shared_ptr<MqttTransport> transport_;
  std::set<uint16_t> idsInUse_;
  uint16_t lastId_ = 0;

  // On the queue only.
  MqttDecoder decoder_;
  MqttCompletion connectCompletion_;
  std::map<uint16_t, Pending> pending_;
  TimerHandle connectTimer_;
  TimerHandle keepAliveTimer_;
  MonoTime lastSent_{};
  bool pingOutstanding_ = false;
};

}  // namespace vanyx
