// The byte transport under an MQTT session, and the TLS socket transport the client ships. A session takes
// any transport; the SDK's channel wraps the TLS one to time its stages and learn the broker's address.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "platform/net/net_stream.h"

namespace vanyx {

class DispatchQueue;
class MqttTransport;

// Transport states: 0 created, 1 opening, 2 open, 3 closing, 4 closed.
enum MqttTransportState : int {
  MqttTransportCreated = 0,
  MqttTransportOpening = 1,
  MqttTransportOpen = 2,
  MqttTransportClosing = 3,
  MqttTransportClosed = 4,
};

// What a transport tells its owner (the session), on the transport's queue.
class MqttTransportDelegate {
 public:
  virtual ~MqttTransportDelegate() = default;
  virtual void mqttTransportDidOpen(MqttTransport& transport) = 0;
  virtual void mqttTransportDidFail(MqttTransport& transport, const VanyxError& error) = 0;
  // The peer ended the stream.
  virtual void mqttTransportDidClose(MqttTransport& transport) = 0;
  // Bytes of one or more MQTT frames, in order; frames may be split across calls.
  virtual void mqttTransportDidReceive(MqttTransport& transport, const Bytes& data) = 0;
};

class MqttTransport : public std::enable_shared_from_this<MqttTransport> {
 public:
  virtual ~MqttTransport() = default;

  void setDelegate(std::weak_ptr<MqttTransportDelegate> delegate);
  std::shared_ptr<MqttTransportDelegate> delegate() const;
  int state() const { return state_.load(); }
  void setState(int state) { state_.store(state); }

  virtual void open() = 0;
  // Closes without telling the delegate.
  virtual void close() = 0;
  // Queues encoded frames for writing; false when the transport cannot send.
  virtual bool send(const Bytes& frames) = 0;
  virtual std::string host() const = 0;
  virtual uint16_t port() const = 0;

 private:
  mutable std::mutex delegateMutex_;
  std::weak_ptr<MqttTransportDelegate> delegate_;
  std::atomic<int> state_{MqttTransportCreated};
};

// TLS to host and port through platform/net, verified with the session's trust policy before any MQTT byte
// is exchanged. The stream hooks are virtual so that a subclass can add its own work around each stage;
// an override calls the base to keep the transport's behaviour.
class MqttTlsTransport : public MqttTransport {
 public:
  MqttTlsTransport(std::string host, uint16_t port, std::shared_ptr<DispatchQueue> queue, TlsTrustPolicy trust);

  void open() override;
  void close() override;
  bool send(const Bytes& frames) override;
  std::string host() const override { return host_; }
  uint16_t port() const override { return port_; }

  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
  const TlsTrustPolicy& trustPolicy() const { return trust_; }
  // The connected broker's address as text ("127.0.0.1"); empty before TCP is up.
  std::string peerAddress() const;
  // The connect time-out of the stream (TCP and TLS); set before open().
  void setConnectTimeout(Duration timeout) { connectTimeout_ = timeout; }

 protected:
  // TCP is up; TLS not yet negotiated.
  virtual void streamDidConnect() {}
  // TLS is up and the broker trusted: state 2, open notice to the delegate.
  virtual void streamDidOpen();
  // Connect, trust, read or write failure: state 3, failure notice to the delegate.
  virtual void streamDidFail(const VanyxError& error);
  // The broker ended the stream: state 4, close notice to the delegate.
  virtual void streamDidClose();
  virtual void streamDidReceive(const Bytes& data);

 private:
  const std::string host_;
  const uint16_t port_;
  const std::shared_ptr<DispatchQueue> queue_;
  const TlsTrustPolicy trust_;
  Duration connectTimeout_ = std::chrono::seconds(30);
  mutable std::mutex streamMutex_;
  std::shared_ptr<NetStream> stream_;
};

}  // namespace vanyx
