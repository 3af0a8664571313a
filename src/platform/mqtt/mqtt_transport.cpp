/*
 * Carries MQTT bytes over a TLS stream and turns the stream's events into state changes and
 * delegate calls. open() makes a new stream and gives it callbacks, which lead to the streamDid
 * hooks; the open, failure and close hooks set the state before they tell the delegate. Outgoing
 * bytes go straight from send() to the stream. One mutex guards the delegate pointer, another the
 * stream pointer, and the state is atomic.
 */
#include "platform/mqtt/mqtt_transport.h"

#include "foundation/dispatch.h"

namespace vanyx {

void MqttTransport::setDelegate(std::weak_ptr<MqttTransportDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<MqttTransportDelegate> MqttTransport::delegate() const {
  std::lock_guard lock(delegateMutex_);
  // The caller gets a strong reference, so the delegate can't vanish during a call; null once its
  // owner has let it go.
  return delegate_.lock();
}

MqttTlsTransport::MqttTlsTransport(std::string host, uint16_t port, std::shared_ptr<DispatchQueue> queue,
                                   TlsTrustPolicy trust)
    : host_(std::move(host)), port_(port), queue_(std::move(queue)), trust_(std::move(trust)) {}

void MqttTlsTransport::open() {
  NetStreamOptions options;
  options.host = host_;
  options.port = port_;
  options.tls = true;  // an MQTT session never runs in the clear
  options.trust = trust_;
  options.connectTimeout = connectTimeout_;
  // MQTT's keep-alive watches the read side.
  options.readTimeout = Duration::zero();
  auto stream = NetStream::create(std::move(options), queue_);
  {
    std::lock_guard lock(streamMutex_);
    // A repeated open() replaces the stream; closing the old one keeps its late events from
    // passing for the new one's.
    if (stream_) stream_->close();
    stream_ = stream;
  }
  setState(MqttTransportOpening);
  // The stream holds the callbacks and this transport holds the stream, so a strong capture would
  // form a cycle.
  std::weak_ptr<MqttTlsTransport> weak = std::static_pointer_cast<MqttTlsTransport>(shared_from_this());
  NetStreamEvents events;
  events.connected = [weak] {
    if (auto self = weak.lock()) self->streamDidConnect();
  };
  events.opened = [weak] {
    if (auto self = weak.lock()) self->streamDidOpen();
  };
  events.failed = [weak](const VanyxError& error) {
    if (auto self = weak.lock()) self->streamDidFail(error);
  };
  events.closed = [weak] {
    if (auto self = weak.lock()) self->streamDidClose();
  };
  events.received = [weak](const Bytes& data) {
    if (auto self = weak.lock()) self->streamDidReceive(data);
  };
  stream->open(std::move(events));
}

void MqttTlsTransport::close() {
  std::shared_ptr<NetStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = stream_;
  }
  if (stream) stream->close();
  setState(MqttTransportClosing);
}

bool MqttTlsTransport::send(const Bytes& frames) {
  // False means nothing was queued, for example in state 1 while TLS is still being negotiated.
  if (state() != MqttTransportOpen) return false;
  std::shared_ptr<NetStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = stream_;
  }
  if (!stream) return false;
  stream->write(frames);
  return true;
}

std::string MqttTlsTransport::peerAddress() const {
  std::lock_guard lock(streamMutex_);
  return stream_ ? stream_->peerAddress() : std::string();
}

void MqttTlsTransport::streamDidOpen() {
  // State 2 comes first so that the delegate can call send() from within its open notice.
  setState(MqttTransportOpen);
  if (auto d = delegate()) d->mqttTransportDidOpen(*this);
}

void MqttTlsTransport::streamDidFail(const VanyxError& error) {
  setState(MqttTransportClosing);
  if (auto d = delegate()) d->mqttTransportDidFail(*this, error);
}

void MqttTlsTransport::streamDidClose() {
  setState(MqttTransportClosed);
  if (auto d = delegate()) d->mqttTransportDidClose(*this);
}

void MqttTlsTransport::streamDidReceive(const Bytes& data) {
  if (auto d = delegate()) d->mqttTransportDidReceive(*this, data);
}

}  // namespace vanyx
