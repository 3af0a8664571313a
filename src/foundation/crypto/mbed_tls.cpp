/*
 * Drives a TLS client connection without blocking its caller: connecting and handshaking run on
 * one queue, reads and writes on two others, and post() carries delegate events to the main queue.
 * initTcpClientWithHost() installs a new current session; the later operations pick it up when
 * called and do their blocking work on it. mutex_ guards the settings, delegate and session
 * pointer, and is not held during that work. Failures end in failSession(), while a session that
 * is replaced or closed by the owner goes through retire() and falls silent.
 */
#include "foundation/crypto/mbed_tls.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <functional>
#include <utility>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/crypto/mbed_tls_session.h"
#include "foundation/crypto/pbkdf2.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/outside_wait.h"

namespace vanyx {

namespace {
constexpr size_t kMaxReadLength = 65534;

std::mutex& defaultsMutex() {
  static std::mutex m;
  return m;
}

// Hold defaultsMutex() while using the reference.
VanyxSmartMbedTLSSettings& defaults() {
  static NeverDestroyed<VanyxSmartMbedTLSSettings> s;
  return *s;
}

// Ends a session the owner no longer wants: nothing of it may reach the owner any more.
void retire(const std::shared_ptr<MbedTLSSession>& session) {
  // Silencing comes first, so that events already queued are dropped. Closing before cancelling
  // means that an operation cut short by the cancel finds the session closed, and failSession()
  // reports nothing.
  session->silence();
  session->markClosed();
  session->cancel(false);
}

}  // namespace

// Instances must be owned by a shared_ptr, because queued work reaches them through
// weak_from_this().
std::shared_ptr<VanyxSmartMbedTLS> VanyxSmartMbedTLS::create() {
  return std::shared_ptr<VanyxSmartMbedTLS>(new VanyxSmartMbedTLS());
}

// The defaults are copied at construction, so a later setDefaultSettings() affects new instances
// only.
VanyxSmartMbedTLS::VanyxSmartMbedTLS()
    : handshakeQueue_(DispatchQueue::create("vanyx.smart.mbedtls.handshake")),
      readQueue_(DispatchQueue::create("vanyx.smart.mbedtls.readQueue")),
      writeQueue_(DispatchQueue::create("vanyx.smart.mbedtls.writeQueue")),
      settings_(defaultSettings()) {}

VanyxSmartMbedTLS::~VanyxSmartMbedTLS() {
  // End every wait before the queues are joined; queued work then finds its session closed.
  if (session_) retire(session_);
}

VanyxSmartMbedTLSSettings VanyxSmartMbedTLS::defaultSettings() {
  std::lock_guard lock(defaultsMutex());
  return defaults();
}

void VanyxSmartMbedTLS::setDefaultSettings(VanyxSmartMbedTLSSettings settings) {
  std::lock_guard lock(defaultsMutex());
  defaults() = std::move(settings);
}

VanyxSmartMbedTLSSettings VanyxSmartMbedTLS::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Operations copy what they need when they are called, so a change here does not touch those
// already queued.
void VanyxSmartMbedTLS::setSettings(VanyxSmartMbedTLSSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

// The answer holds the delegate alive while it is being called; it is null once the delegate is
// gone.
std::shared_ptr<VanyxSmartMbedTLSDelegate> VanyxSmartMbedTLS::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartMbedTLS::setDelegate(std::weak_ptr<VanyxSmartMbedTLSDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string VanyxSmartMbedTLS::lpv() const {
  std::lock_guard lock(mutex_);
  return lpv_;
}

void VanyxSmartMbedTLS::setLpv(std::string lpv) {
  std::lock_guard lock(mutex_);
  lpv_ = std::move(lpv);
}

bool VanyxSmartMbedTLS::enableCertificates() const {
  std::lock_guard lock(mutex_);
  return enableCertificates_;
}

// Read twice per connection: initTcpClientWithHost() uses it to decide on loading certificates,
// and startHandshakeWithPers() passes it to the handshake. Set it before connecting so that both
// see the same value.
void VanyxSmartMbedTLS::setEnableCertificates(bool enable) {
  std::lock_guard lock(mutex_);
  enableCertificates_ = enable;
}

// The shared pointer keeps the session alive for its user even if another one replaces it
// meanwhile.
std::shared_ptr<MbedTLSSession> VanyxSmartMbedTLS::currentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void VanyxSmartMbedTLS::post(const std::shared_ptr<MbedTLSSession>& session, Event event) {
  std::weak_ptr<VanyxSmartMbedTLS> weak = weak_from_this();
  mainQueue()->async([weak, session, event = std::move(event)] {
    // Tested on delivery rather than when posting, so an event queued before the session was
    // retired is still dropped.
    if (session->isSilenced()) return;
    auto self = weak.lock();
    if (!self) return;
    // delegate() releases mutex_ before the event runs, so the delegate may call back into this
    // object.
    if (auto d = self->delegate()) event(*d, *self);
  });
}

bool VanyxSmartMbedTLS::failSession(const std::shared_ptr<MbedTLSSession>& session, const VanyxError& error,
                                    bool receiveFailed) {
  // Only the call that closes the session goes on to report. When a read and a write fail
  // together, or the owner has already retired the session, the later failure ends here.
  if (!session->markClosed()) return false;
  session->cancel(false);
  VANYX_LOGW(kVanyxSmartPairingCoreKitLogModule, "[TLS] session closed: {} (code {})", error.message, error.code);
  post(session, [error, receiveFailed](VanyxSmartMbedTLSDelegate& d, VanyxSmartMbedTLS& tls) {
    d.mbedTLSDidCloseWithError(tls, error);
    if (receiveFailed) d.mbedTLSDidReceiveFailedWithError(tls, error);
  });
  return true;
}

// Cancels the session if the operation outlasts `timeout`; the blocked call then returns with a
// failure. Zero or a negative duration arms nothing, leaving the operation without a limit. The
// timer runs on the global queue because the operation's own queue is busy waiting.
TimerHandle VanyxSmartMbedTLS::armTimeout(const std::shared_ptr<MbedTLSSession>& session, Duration timeout) const {
  if (timeout <= Duration::zero()) return {};
  std::weak_ptr<MbedTLSSession> weak = session;
  return TimerService::shared().schedule(globalQueue(), timeout, [weak] {
    if (auto s = weak.lock()) s->cancel(true);
  });
}

void VanyxSmartMbedTLS::initTcpClientWithHost(const std::string& host, const std::string& port,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  // Called directly on the caller's thread, before the new session exists.
  if (auto d = delegate()) d->mbedTLSDidBeginning(*this);
  auto session = std::make_shared<MbedTLSSession>();
  std::shared_ptr<MbedTLSSession> previous;
  bool certificates;
  VanyxSmartMbedTLSSettings config;
  {
    std::lock_guard lock(mutex_);
    // Swapped under the same lock that copies the settings, so of two concurrent callers each
    // retires a different session. The retiring itself happens after the lock is released.
    previous = std::exchange(session_, session);
    certificates = enableCertificates_;
    config = settings_;
  }
  if (previous) retire(previous);
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[TLS] connecting to {}:{}", host, port);
  std::weak_ptr<VanyxSmartMbedTLS> weak = weak_from_this();
  handshakeQueue_->async([weak, session, host, port, success = std::move(success), failure = std::move(failure),
                          certificates, config = std::move(config)] {
    auto self = weak.lock();
    // This error stands when the owner is gone, the session was closed while queued or the connect
    // fails; loadCertificates() can replace it with its own.
    VanyxError error = vanyxMbedTLSError(VanyxSmartMbedTLSErrorConnect);
    bool ok = self != nullptr && !session->isClosed();
    if (ok && certificates && !config.certificateChainPem.empty()) {
      ok = session->loadCertificates(config.certificateChainPem, config.privateKeyPem, &error);
    }
    if (ok) {
      // Armed after the certificates are loaded, so the limit covers only the connect. It is
      // cancelled straight afterwards, or it would later cut a session that had connected in time.
      TimerHandle timer = self->armTimeout(session, config.connectTimeout);
      {
        const VanyxWaitOutsideQueues waiting;  // for the peer, or for the time-out to cut the wait
        ok = session->connect(host, port);
      }
      timer.cancel();
    }
    if (!ok) {
      if (self) self->failSession(session, error, false);
      // The handler runs on handshakeQueue_, and also when the owner is gone or the session was
      // retired, cases in which the delegate hears nothing.
      if (failure) failure(error);
      return;
    }
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[TLS] tcp connected to {}:{}", host, port);
    self->post(session, [](VanyxSmartMbedTLSDelegate& d, VanyxSmartMbedTLS& tls) { d.mbedTLSDidConnected(tls); });
    if (success) success();
  });
}

void VanyxSmartMbedTLS::startHandshakeWithPers(const std::string& pers, const Bytes& psk,
                                               const std::string& pskIdentity) {
  // The session is fixed at the call. If it is closed before the queued work starts, the handshake
  // is skipped without a report, since the closing has been dealt with elsewhere.
  auto session = currentSession();
  if (!session) {
    VANYX_LOGW(kVanyxSmartPairingCoreKitLogModule, "[TLS] handshake asked without a connection");
    return;
  }
  const bool certificates = enableCertificates();
  const Duration timeout = settings().handshakeTimeout;
  std::weak_ptr<VanyxSmartMbedTLS> weak = weak_from_this();
  handshakeQueue_->async([weak, session, pers, psk, pskIdentity, certificates, timeout] {
    auto self = weak.lock();
    if (!self || session->isClosed()) return;
    TimerHandle timer = self->armTimeout(session, timeout);
    VanyxError error;
    bool ok = false;
    {
      const VanyxWaitOutsideQueues waiting;
      ok = session->handshake(pers, psk, pskIdentity, certificates, &error);
    }
    timer.cancel();
    if (!ok) {
      // There is no handler here, so the delegate's close event is the only word of a failed
      // handshake.
      self->failSession(session, error, false);
      return;
    }
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[TLS] handshake finished");
    self->post(session, [](VanyxSmartMbedTLSDelegate& d, VanyxSmartMbedTLS& tls) { d.mbedTLSDidHandshake(tls); });
  });
}

// Does a single read; the owner calls it again for more data. An expired read time-out cancels the
// whole session, not just this read.
void VanyxSmartMbedTLS::startReceiveData() {
  auto session = currentSession();
  if (!session) return;
  const Duration timeout = settings().readTimeout;
  std::weak_ptr<VanyxSmartMbedTLS> weak = weak_from_this();
  readQueue_->async([weak, session, timeout] {
    auto self = weak.lock();
    if (!self || session->isClosed()) return;
    Bytes buffer(kMaxReadLength, 0);
    TimerHandle timer = self->armTimeout(session, timeout);
    int ret = 0;
    {
      const VanyxWaitOutsideQueues waiting;
      ret = session->read(buffer.data(), buffer.size());
    }
    timer.cancel();
    if (ret > 0) {
      // Cut to what arrived: a read of 100 bytes delivers 100, not the full buffer.
      buffer.resize(static_cast<size_t>(ret));
      self->post(session, [data = std::move(buffer)](VanyxSmartMbedTLSDelegate& d, VanyxSmartMbedTLS& tls) {
        d.mbedTLSDidReceiveData(tls, data);
      });
      return;
    }
    // Zero and negative results both end the session. The peer's closing alert is answered first,
    // because failSession() cancels the session.
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) session->closeNotify();
    self->failSession(session, vanyxMbedTLSReadError(ret), true);
  });
}

void VanyxSmartMbedTLS::sendTLSDataWithType(uint32_t /*type*/, const std::optional<Bytes>& data,
                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  // Missing data fails at once on the caller's thread and leaves the session open. An empty but
  // present value is not missing and goes on to the write.
  if (!data) {
    if (failure) {
      failure(VanyxError(std::string(kVanyxSmartMbedTLSErrorDomain), VanyxSmartMbedTLSErrorWrite,
                         "Write failed. (no data to write)"));
    }
    return;
  }
  auto session = currentSession();
  std::weak_ptr<VanyxSmartMbedTLS> weak = weak_from_this();
  writeQueue_->async([weak, session, bytes = *data, success = std::move(success), failure = std::move(failure)] {
    auto self = weak.lock();
    const bool open = self && session && !session->isClosed();
    // A missing, closed or ownerless session becomes an error code here, so it takes the same
    // failure path as a failed write.
    const int ret = open ? session->writeAll(bytes) : MBEDTLS_ERR_NET_INVALID_CONTEXT;
    if (ret == 0) {
      // Not sent through post(), which would drop the whole block for a silenced session: the
      // success handler must run even then, and only the delegate event is held back.
      mainQueue()->async([weak, session, success] {
        auto self = weak.lock();
        if (self && !session->isSilenced()) {
          if (auto d = self->delegate()) d->mbedTLSDidWrite(*self);
        }
        if (success) success();
      });
      return;
    }
    const VanyxError error = vanyxMbedTLSWriteError(ret);
    // A session that was not open before the write is not failed again; only the handler below
    // hears of it.
    if (open) {
      self->failSession(session, error, false);
      if (!session->isSilenced()) {
        if (auto d = self->delegate()) d->mbedTLSDidWriteFailedWithData(*self, bytes);
      }
    }
    if (failure) failure(error);
  });
}

void VanyxSmartMbedTLS::sendTLSDataWithType(uint32_t type, const std::optional<Bytes>& data) {
  sendTLSDataWithType(type, data, nullptr, nullptr);
}

bool VanyxSmartMbedTLS::hasTcpConnection() const {
  auto session = currentSession();
  return session && session->isConnected();
}

void VanyxSmartMbedTLS::closeAllTcpClient() {
  std::shared_ptr<MbedTLSSession> session;
  {
    std::lock_guard lock(mutex_);
    // Detached under the lock, so a second call finds no session and sends no second ending event.
    session = std::move(session_);
    session_ = nullptr;
  }
  if (!session) return;
  retire(session);
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[TLS] closed");
  // Called directly, because post() would drop the event now that the session is silenced.
  if (auto d = delegate()) d->mbedTLSDidEnding(*this);
}

// Uses no connection state; it can be called before any session exists.
std::optional<Bytes> VanyxSmartMbedTLS::genPSKKeyWithPwd(std::string_view password, std::string_view salt,
                                                         uint32_t iterations, uint32_t keyLength) {
  return vanyxsdk_pbkdf2HmacSHA256(password, salt, iterations, keyLength);
}

}  // namespace vanyx
