/*
 * Drives one MQTT connection as a state machine whose status moves from created through connecting
 * and connected to closed or error, and never back. Requests are handed to the queue by onQueue(),
 * written by sendPacket() and parked in pending_ under their message id until completePending()
 * matches the broker's acknowledgement. Bytes from the transport pass through the decoder to
 * handlePacket(), which turns them into delegate calls, acknowledgements or completions. Failures,
 * timeouts and closes meet in end(), which tears the session down once. State outside the mutex
 * has no other protection than being touched on the queue.
 */
#include "platform/mqtt/mqtt_session.h"

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// Keeps the cause's domain, code and message in userInfo, so a request cut off by a keep-alive
// timeout, for example, reports the end of the session as its error and the timeout as the reason
// beneath it.
VanyxError endedError(const std::optional<VanyxError>& cause) {
  VanyxError error = mqttError(MqttErrorSessionEnded, "the MQTT session ended");
  if (cause) error.userInfo = Value{{"domain", cause->domain}, {"code", cause->code}, {"message", cause->message}};
  return error;
}

}  // namespace

std::shared_ptr<MqttSession> MqttSession::create(MqttSessionOptions options, std::shared_ptr<DispatchQueue> queue,
                                                 TlsTrustPolicy securityPolicy) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
  // onQueue() calls shared_from_this(), which throws for an object that no shared_ptr owns.
  return std::shared_ptr<MqttSession>(new MqttSession(std::move(options), std::move(queue), std::move(securityPolicy)));
}

// The decoder reads its limit from options_ because the parameter has been moved from by then.
// That depends on options_ being declared before decoder_ in the class.
MqttSession::MqttSession(MqttSessionOptions options, std::shared_ptr<DispatchQueue> queue, TlsTrustPolicy securityPolicy)
    : options_(std::move(options)),
      queue_(std::move(queue)),
      securityPolicy_(std::move(securityPolicy)),
      decoder_(options_.maxIncomingPacketSize) {}

// Tasks queued by onQueue() own the session, so none is waiting when this runs. transport_ is read
// without the mutex because no other owner is left to change it.
MqttSession::~MqttSession() {
  connectTimer_.cancel();
  keepAliveTimer_.cancel();
  if (transport_) transport_->close();
}

void MqttSession::setDelegate(std::weak_ptr<MqttSessionDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Hands out a strong reference, which keeps the delegate alive for the length of a call. The lock
// is released on return, so a callback may call back into the session without deadlocking on the
// mutex.
std::shared_ptr<MqttSessionDelegate> MqttSession::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void MqttSession::setTransport(std::shared_ptr<MqttTransport> transport) {
  std::lock_guard lock(mutex_);
  transport_ = std::move(transport);
}

std::shared_ptr<MqttTransport> MqttSession::transport() const {
  std::lock_guard lock(mutex_);
  return transport_;
}

// On the queue the task runs at once, inside the caller; from other threads it runs later and
// holds the session alive until then. Code that calls this must therefore cope with both orders.
void MqttSession::onQueue(std::function<void(MqttSession&)> task) {
  if (queue_->isCurrent()) return task(*this);
  queue_->async([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

void MqttSession::connectTo(std::string host, uint16_t port, MqttCompletion completion) {
  auto transport = std::make_shared<MqttTlsTransport>(std::move(host), port, queue_, securityPolicy_);
  transport->setConnectTimeout(options_.connectTimeout);
  // Must come before connect(), whose task fails the session when it finds no transport.
  setTransport(std::move(transport));
  connect(std::move(completion));
}

void MqttSession::connect(MqttCompletion completion) {
  int expected = MqttSessionStatusCreated;
  // The exchange happens on the caller's thread, so of several threads calling connect() at once
  // exactly one sees Created and wins; the others get the "connects once" error without disturbing
  // the running attempt.
  bool first = status_.compare_exchange_strong(expected, MqttSessionStatusConnecting);
  onQueue([first, completion = std::move(completion)](MqttSession& s) mutable {
    auto transport = s.transport();
    if (!first || !transport) {
      // A missing transport still uses up the session: the status is now Error, so a later
      // connect() is refused.
      if (first) s.status_ = MqttSessionStatusError;
      if (completion)
        completion(first ? mqttError(MqttErrorInvalidArgument, "no transport to connect over")
                         : mqttError(MqttErrorSessionUsed, "a session connects once"));
      return;
    }
    s.connectCompletion_ = std::move(completion);
    VANYX_LOGD(kVanyxMQTTClientLogModule, "connect {} to {}:{}", s.options_.clientId, transport->host(), transport->port());
    if (s.options_.connectTimeout > Duration::zero()) {
      // The timer holds a weak reference, so a pending timeout does not prolong the session's
      // life. The status is checked again when it fires, since the attempt may have been settled
      // meanwhile.
      std::weak_ptr<MqttSession> weak = s.weak_from_this();
      s.connectTimer_ = s.queue_->after(s.options_.connectTimeout, [weak] {
        auto self = weak.lock();
        if (self && self->status() == MqttSessionStatusConnecting)
          self->end(MqttSessionEventConnectionError, mqttError(MqttErrorConnectTimeout, "no CONNACK in time"));
      });
    }
    // The delegate is set before open(), so that the outcome of opening has somewhere to go.
    transport->setDelegate(s.weak_from_this());
    transport->open();
  });
}

// Also works before connect(): the session then goes straight to Closed and can no longer connect.
// On an ended session it completes without an error.
void MqttSession::close(MqttCompletion completion) {
  onQueue([completion = std::move(completion)](MqttSession& s) mutable {
    int status = s.status();
    if (status == MqttSessionStatusClosed || status == MqttSessionStatusError) {
      if (completion) completion(std::nullopt);
      return;
    }
    if (status == MqttSessionStatusConnected) {
      MqttPacket disconnect;
      disconnect.type = MqttPacketType::Disconnect;
      // The result is ignored because the transport is closed next whether or not the DISCONNECT
      // could be written.
      s.sendPacket(disconnect);
    }
    s.status_ = MqttSessionStatusDisconnecting;
    // end() fails the outstanding requests first, so the close completion comes after theirs.
    s.end(MqttSessionEventConnectionClosed, std::nullopt);
    if (completion) completion(std::nullopt);
  });
}

uint16_t MqttSession::allocateMessageId() {
  std::lock_guard lock(mutex_);
  // There are 65535 usable ids, as 0 is reserved for "none". Without this check the loop below
  // would never finish once all were taken.
  if (idsInUse_.size() >= 0xFFFF) return 0;
  do {
    // Counting on from the last id delays the reuse of a released one. After 65535 the cast wraps
    // to 0, which the loop skips, giving 1 if that is free.
    lastId_ = static_cast<uint16_t>(lastId_ + 1);
  } while (lastId_ == 0 || idsInUse_.count(lastId_) != 0);
  idsInUse_.insert(lastId_);
  return lastId_;
}

void MqttSession::releaseMessageId(uint16_t id) {
  std::lock_guard lock(mutex_);
  idsInUse_.erase(id);
}

// Shared start of the requests the broker acknowledges: fails at once when not connected or out of ids,
// otherwise sends the packet on the queue and keeps the completion until the acknowledgement.
uint16_t MqttSession::startRequest(MqttPacket packet, Pending pending) {
  // Moves pending out of the enclosing call, so it may be used once and its result must be
  // returned straight away.
  auto failNow = [&](VanyxError error) {
    onQueue([pending = std::move(pending), error](MqttSession&) {
      if (pending.completion) pending.completion(error);
      if (pending.subscribeCompletion) pending.subscribeCompletion(error, {});
    });
    return uint16_t{0};
  };
  if (status() != MqttSessionStatusConnected) return failNow(mqttError(MqttErrorNotConnected, "not connected"));
  // A QoS 0 publish gets no acknowledgement, so it takes no id and keeps 0 in the packet.
  bool needsId = packet.type != MqttPacketType::Publish || packet.qos > 0;
  uint16_t id = needsId ? allocateMessageId() : 0;
  if (needsId && id == 0) return failNow(mqttError(MqttErrorNoMessageId, "no free message id"));
  packet.messageId = id;
  onQueue([id, packet = std::move(packet), pending = std::move(pending)](MqttSession& s) mutable {
    std::optional<VanyxError> error;
    // The first check ran on the caller's thread, and the session may have ended before this task
    // got its turn.
    if (s.status() != MqttSessionStatusConnected)
      error = mqttError(MqttErrorNotConnected, "not connected");
    else
      error = s.sendPacket(packet);
    if (error) {
      // No acknowledgement will come for an unsent packet, so the id has to be given back here or
      // it would stay taken.
      if (id != 0) s.releaseMessageId(id);
      if (pending.completion) pending.completion(error);
      if (pending.subscribeCompletion) pending.subscribeCompletion(error, {});
      return;
    }
    if (id == 0) {  // QoS 0 publish: done once written
      if (auto d = s.delegate()) d->messageDelivered(s, 0, pending.topic, pending.data, 0, pending.retain);
      if (pending.completion) pending.completion(std::nullopt);
      return;
    }
    s.pending_.emplace(id, std::move(pending));
  });
  // On the queue the task above has already run, so a failed send may have called the completion
  // before the caller receives this id. A non-zero id means the request was accepted, not that it
  // was sent.
  return id;
}

uint16_t MqttSession::subscribe(const std::string& topic, uint8_t qos, MqttSubscribeCompletion completion) {
  MqttPacket packet;
  packet.type = MqttPacketType::Subscribe;
  // QoS 2 flows are not part of this client, so it never asks the broker for them.
  packet.subscriptions = {{topic, std::min<uint8_t>(qos, 1)}};
  Pending pending;
  pending.request = MqttPacketType::Subscribe;
  pending.topic = topic;
  // A refused filter is not an error here: the completion gets no error and a granted list holding
  // 0x80, which the caller has to check.
  pending.subscribeCompletion = std::move(completion);
  return startRequest(std::move(packet), std::move(pending));
}

uint16_t MqttSession::unsubscribe(const std::string& topic, MqttCompletion completion) {
  MqttPacket packet;
  packet.type = MqttPacketType::Unsubscribe;
  packet.subscriptions = {{topic, 0}};
  Pending pending;
  pending.request = MqttPacketType::Unsubscribe;
  pending.topic = topic;
  pending.completion = std::move(completion);
  return startRequest(std::move(packet), std::move(pending));
}

// QoS 2 is rejected and not lowered to 1 as subscribe() does. The payload is copied both into the
// packet and into Pending, because messageDelivered() reports it again after the packet is gone.
uint16_t MqttSession::publish(const Bytes& data, const std::string& topic, bool retain, uint8_t qos,
                              MqttCompletion completion) {
  if (qos > 1) {
    onQueue([completion = std::move(completion)](MqttSession&) {
      if (completion) completion(mqttError(MqttErrorInvalidArgument, "publish QoS 0 or 1"));
    });
    return 0;
  }
  MqttPacket packet;
  packet.type = MqttPacketType::Publish;
  packet.topic = topic;
  packet.payload = data;
  packet.qos = qos;
  packet.retain = retain;
  Pending pending;
  pending.request = MqttPacketType::Publish;
  pending.topic = topic;
  pending.data = data;
  pending.retain = retain;
  pending.qos = qos;
  pending.completion = std::move(completion);
  return startRequest(std::move(packet), std::move(pending));
}

// Must run on the queue. Encoding comes first, so the delegate is not told of a packet that cannot
// be coded. lastSent_ moves only after a successful send, which lets any outgoing packet postpone
// the next ping.
std::optional<VanyxError> MqttSession::sendPacket(const MqttPacket& packet) {
  Bytes frame;
  if (auto error = mqttEncode(packet, frame)) return error;
  if (auto d = delegate()) d->sending(*this, packet);
  auto transport = this->transport();
  if (!transport || !transport->send(frame)) return mqttError(MqttErrorNotConnected, "the transport cannot send");
  lastSent_ = Clock::monotonicNow();
  return std::nullopt;
}

void MqttSession::mqttTransportDidOpen(MqttTransport&) {
  // The connect timer keeps running after this step, since the broker has yet to answer with a
  // CONNACK.
  if (status() != MqttSessionStatusConnecting) return;
  MqttPacket connect;
  connect.type = MqttPacketType::Connect;
  connect.protocolLevel = options_.protocolLevel;
  connect.clientId = options_.clientId;
  connect.userName = options_.userName;
  if (options_.password) connect.password = Bytes(options_.password->begin(), options_.password->end());
  connect.keepAlive = options_.keepAliveInterval;
  connect.cleanSession = options_.cleanSession;
  connect.will = options_.will;
  if (auto error = sendPacket(connect)) end(MqttSessionEventConnectionError, error);
}

void MqttSession::mqttTransportDidFail(MqttTransport&, const VanyxError& error) {
  end(MqttSessionEventConnectionError, error);
}

// Carries no error, so end() makes up a "session ended" error for a connect still waiting.
void MqttSession::mqttTransportDidClose(MqttTransport&) { end(MqttSessionEventConnectionClosedByBroker, std::nullopt); }

void MqttSession::mqttTransportDidReceive(MqttTransport&, const Bytes& data) {
  decoder_.feed(data);
  // One chunk may hold several packets or part of one. The status is tested before each packet
  // because handling the previous one, or a delegate call, may have ended the session; what
  // remains in the buffer is then dropped.
  while (status() == MqttSessionStatusConnecting || status() == MqttSessionStatusConnected) {
    auto result = decoder_.next();
    if (result.error) return end(MqttSessionEventProtocolError, result.error);
    if (!result.packet) return;
    if (auto d = delegate()) d->received(*this, *result.packet);
    handlePacket(*result.packet);
  }
}

void MqttSession::handlePacket(const MqttPacket& packet) {
  auto violation = [&](const char* what) {
    end(MqttSessionEventProtocolError,
        mqttError(MqttErrorProtocolViolation, fmt::format("{}: {}", mqttPacketTypeName(packet.type), what)));
  };
  // CONNACK goes first because it is the one packet accepted while connecting.
  if (packet.type == MqttPacketType::Connack) return handleConnack(packet);
  if (status() != MqttSessionStatusConnected) return violation("before CONNACK");
  switch (packet.type) {
    case MqttPacketType::Publish: {
      if (packet.qos > 1) return violation("QoS 2 was never subscribed");
      if (auto d = delegate()) d->newMessage(*this, packet.payload, packet.topic, packet.qos, packet.retain, packet.messageId);
      // newMessage() may have closed the session, in which case no PUBACK can be sent.
      if (packet.qos == 1 && status() == MqttSessionStatusConnected) {
        MqttPacket ack;
        ack.type = MqttPacketType::Puback;
        ack.messageId = packet.messageId;
        if (auto error = sendPacket(ack)) end(MqttSessionEventConnectionError, error);
      }
      return;
    }
    case MqttPacketType::Puback:
    case MqttPacketType::Suback:
    case MqttPacketType::Unsuback:
      return completePending(packet.messageId, packet.type, packet);
    case MqttPacketType::Pingresp:
      pingOutstanding_ = false;
      return;
    default:
      return violation("not sent to clients");
  }
}

void MqttSession::handleConnack(const MqttPacket& packet) {
  if (status() != MqttSessionStatusConnecting) {
    return end(MqttSessionEventProtocolError, mqttError(MqttErrorProtocolViolation, "a second CONNACK"));
  }
  connectTimer_.cancel();
  // The broker's return code becomes the error code: 4, for example, gives an error with code 4
  // and "bad user name or password".
  if (packet.returnCode != kMqttConnackAccepted) {
    static constexpr const char* kReasons[] = {"", "unacceptable protocol version", "identifier rejected",
                                               "server unavailable", "bad user name or password", "not authorized"};
    return end(MqttSessionEventConnectionRefused,
               mqttError(packet.returnCode, fmt::format("connection refused: {}", kReasons[packet.returnCode])));
  }
  // Set before the callbacks below, so that they can subscribe or publish at once.
  status_ = MqttSessionStatusConnected;
  VANYX_LOGD(kVanyxMQTTClientLogModule, "{} connected", options_.clientId);
  // Armed before the callbacks too: if one of them closes the session, end() cancels this timer.
  if (options_.keepAliveInterval > 0) armKeepAlive(std::chrono::seconds(options_.keepAliveInterval));
  if (auto d = delegate()) d->handleEvent(*this, MqttSessionEventConnected, std::nullopt);
  // The exchange empties the member before the call. If handleEvent() closed the session, end()
  // has already taken the completion and nothing is left to call twice.
  if (auto completion = std::exchange(connectCompletion_, nullptr)) completion(std::nullopt);
}

void MqttSession::completePending(uint16_t id, MqttPacketType ack, const MqttPacket& packet) {
  auto found = pending_.find(id);
  MqttPacketType expected = ack == MqttPacketType::Puback   ? MqttPacketType::Publish
                            : ack == MqttPacketType::Suback ? MqttPacketType::Subscribe
                                                            : MqttPacketType::Unsubscribe;
  // The kind must match as well as the id: a PUBACK carrying the id of a waiting SUBSCRIBE is
  // ignored and the subscription keeps waiting.
  if (found == pending_.end() || found->second.request != expected) {
    // A late or repeated acknowledgement: nothing waits for it.
    VANYX_LOGW(kVanyxMQTTClientLogModule, "{} for unknown message id {}", mqttPacketTypeName(ack), id);
    return;
  }
  // subscribe() sends one filter per packet, so one answer is due. The entry is still in pending_
  // here, so end() fails its completion.
  if (ack == MqttPacketType::Suback && packet.grantedQos.size() != 1) {
    end(MqttSessionEventProtocolError, mqttError(MqttErrorProtocolViolation, "SUBACK for another number of topics"));
    return;
  }
  // Taken out of the map before any callback, as a callback may start requests or end the session
  // and so change pending_.
  Pending pending = std::move(found->second);
  pending_.erase(found);
  releaseMessageId(id);
  if (ack == MqttPacketType::Puback) {
    if (auto d = delegate()) d->messageDelivered(*this, id, pending.topic, pending.data, pending.qos, pending.retain);
  }
  if (pending.completion) pending.completion(std::nullopt);
  if (pending.subscribeCompletion) pending.subscribeCompletion(std::nullopt, packet.grantedQos);
}

// Keep-alive: when nothing was sent for the interval a PINGREQ goes out; when its PINGRESP has not come by
// the next check, one interval later, the broker is taken for lost.
void MqttSession::armKeepAlive(Duration delay) {
  std::weak_ptr<MqttSession> weak = weak_from_this();
  keepAliveTimer_ = queue_->after(delay, [weak] {
    if (auto self = weak.lock()) self->keepAliveFired();
  });
}

void MqttSession::keepAliveFired() {
  if (status() != MqttSessionStatusConnected) return;
  const Duration interval = std::chrono::seconds(options_.keepAliveInterval);
  if (pingOutstanding_) {
    return end(MqttSessionEventConnectionError, mqttError(MqttErrorKeepAliveTimeout, "no PINGRESP in time"));
  }
  Duration idle = Clock::monotonicNow() - lastSent_;
  // Other traffic pushes the check back: with a 60 s interval and the last packet sent 45 s ago,
  // the timer is set for the remaining 15 s.
  if (idle < interval) return armKeepAlive(interval - idle);
  MqttPacket ping;
  ping.type = MqttPacketType::Pingreq;
  if (auto error = sendPacket(ping)) return end(MqttSessionEventConnectionError, error);
  pingOutstanding_ = true;
  armKeepAlive(interval);
}

void MqttSession::end(int event, std::optional<VanyxError> error) {
  int status = this->status();
  // The first caller decides the event and the error; later calls do nothing. Disconnecting
  // passes, as close() sets it just before calling here.
  if (status == MqttSessionStatusClosed || status == MqttSessionStatusError) return;
  bool closed = event == MqttSessionEventConnectionClosed || event == MqttSessionEventConnectionClosedByBroker;
  // The status changes before any callback, so requests started from one fail as not connected and
  // a nested end() returns at once.
  status_ = closed ? MqttSessionStatusClosed : MqttSessionStatusError;
  connectTimer_.cancel();
  keepAliveTimer_.cancel();
  if (auto transport = this->transport()) {
    // Detached before closing, so that the session's own close does not come back as one made by
    // the broker.
    transport->setDelegate({});
    transport->close();
  }
  VANYX_LOGD(kVanyxMQTTClientLogModule, "{} ended with event {}{}", options_.clientId, event, error ? ": " + error->message : "");

  if (auto d = delegate()) d->handleEvent(*this, event, error);
  // A connect cut off without an error, as when the broker closes early, still needs one, because
  // an empty error would mean success.
  VanyxError failure = error ? *error : endedError(std::nullopt);
  if (auto completion = std::exchange(connectCompletion_, nullptr)) completion(failure);
  // The loop works on a local map, so completions can touch pending_ without upsetting the
  // iteration. The clear() is there because a moved-from map has no guaranteed content.
  auto pending = std::move(pending_);
  pending_.clear();
  VanyxError ended = endedError(error);
  for (auto& [id, p] : pending) {
    releaseMessageId(id);
    if (p.completion) p.completion(ended);
    if (p.subscribeCompletion) p.subscribeCompletion(ended, {});
  }
}

}  // namespace vanyx
