// The NetStream implementation on standalone Asio, TLS through OpenSSL.
// A standard header ahead of Asio: Asio picks its allocator by what the standard library declared, and
// every file must pick the same one.
#include <cstddef>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "platform/net/net_stream.h"
#include "platform/net/network_thread.h"

namespace vanyx {

// Maps the errno values that have a code of their own and passes the rest through unchanged. On
// Linux ECONNABORTED is 103, for instance, and comes out as 53.
int64_t vanyxNetCodeFromErrno(int linuxErrno) {
  switch (linuxErrno) {
    case ENETDOWN: return kVanyxNetErrorNetDown;
    case ENETUNREACH: return kVanyxNetErrorNetUnreachable;
    case ECONNRESET: return kVanyxNetErrorConnectionReset;
    case ENOTCONN: return kVanyxNetErrorNotConnected;
    case ETIMEDOUT: return kVanyxNetErrorTimedOut;
    case ECONNREFUSED: return kVanyxNetErrorConnectionRefused;
    case EHOSTUNREACH: return kVanyxNetErrorHostUnreachable;
    case ECONNABORTED: return 53;
    case EADDRINUSE: return 48;
    case EADDRNOTAVAIL: return 49;
    default: return linuxErrno;
  }
}

namespace {
constexpr size_t kReadChunk = 16 * 1024;

using asio::ip::tcp;
using TlsSocket = asio::ssl::stream<tcp::socket>;

VanyxError netError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxNetErrorDomain), code, std::move(message));
}

// The error's category decides the code: system errors go through the errno table, resolver errors
// all become host-not-found, and end of stream becomes not-connected. Whatever is left counts as a
// TLS error, so the order of the tests matters.
VanyxError errorFromAsio(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return netError(vanyxNetCodeFromErrno(ec.value()), ec.message());
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return netError(kVanyxNetErrorHostNotFound, ec.message());
  if (ec == asio::error::eof) return netError(kVanyxNetErrorNotConnected, "connection ended");
  return netError(kVanyxNetErrorTls, ec.message());
}

// State is split between two threads. The flags, buffers and socket belong to the network thread
// and have no lock, so public calls post their work there; events go the other way, to the owner's
// queue. Handlers of pending socket operations hold a strong reference, which keeps the stream
// alive until shutdown() makes them complete.
class AsioNetStream final : public NetStream, public std::enable_shared_from_this<AsioNetStream> {
 public:
  AsioNetStream(NetStreamOptions options, std::shared_ptr<DispatchQueue> queue)
      : options_(std::move(options)),
        queue_(std::move(queue)),
        io_(net_internal::networkContext()),
        resolver_(io_),
        sslContext_(asio::ssl::context::tls_client),
        socket_(io_, sslContext_) {}

  ~AsioNetStream() override {
    connectTimer_.cancel();
    readTimer_.cancel();
    writeTimer_.cancel();
  }

  void open(NetStreamEvents events) override {
    // Stored before the post, so the callbacks are in place before any network work can produce an
    // event.
    events_ = std::move(events);
    asio::post(io_, [self = shared_from_this()] { self->start(); });
  }

  // Data written before the stream is open waits in pending_ until streamOpened(); data that
  // arrives after the stream has finished is dropped without notice. While a write is in flight
  // the new chunk only joins the queue, and the write's completion picks it up.
  void write(Bytes data) override {
    if (data.empty()) return;
    asio::post(io_, [self = shared_from_this(), data = std::move(data)]() mutable {
      if (self->finished_) return;
      self->pending_.push_back(std::move(data));
      if (self->isOpen_ && !self->writing_) self->writeNext();
    });
  }

  void close() override {
    // Set at once on the caller's thread, so that events already waiting on the owner's queue are
    // dropped too.
    ownerClosed_ = true;
    asio::post(io_, [self = shared_from_this()] {
      if (self->finished_) return;
      // What was already written (an MQTT DISCONNECT, say) still goes out before the socket closes.
      if (self->isOpen_ && (self->writing_ || !self->pending_.empty())) {
        // The completion handler of the last write does the shutdown. A stream that is not open
        // yet has no such write, so it shuts down at once and discards its queue.
        self->closeAfterWrites_ = true;
        return;
      }
      self->shutdown();
    });
  }

  std::string peerAddress() const override {
    std::lock_guard lock(peerMutex_);
    return peerAddress_;
  }

  uint16_t peerPort() const override {
    std::lock_guard lock(peerMutex_);
    return peerPort_;
  }

  const NetStreamOptions& options() const override { return options_; }

 private:
  // Everything below runs on the network thread.

  void start() {
    // A close() posted ahead of this step has already finished the stream.
    if (finished_) return;
    if (options_.connectTimeout > Duration::zero()) {
      // One deadline covers name lookup, TCP connect and TLS handshake together, since only
      // streamOpened() or shutdown() cancels it. The isOpen_ test covers a time-out that was
      // posted just as the stream opened.
      connectTimer_ = armTimer(options_.connectTimeout, [](AsioNetStream& s) {
        if (!s.isOpen_) s.fail(netError(kVanyxNetErrorTimedOut, "connect timed out"));
      });
    }
    if (options_.tls) {
      if (auto error = configureTls()) return fail(*error);
    }
    resolver_.async_resolve(options_.host, std::to_string(options_.port),
                            [self = shared_from_this()](const asio::error_code& ec, tcp::resolver::results_type results) {
                              if (self->finished_) return;
                              if (ec) return self->fail(errorFromAsio(ec));
                              self->connect(results);
                            });
  }

  void connect(const tcp::resolver::results_type& results) {
    // Tries the resolved endpoints in turn until one accepts; an error arrives here only when none
    // did.
    asio::async_connect(socket_.lowest_layer(), results,
                        [self = shared_from_this()](const asio::error_code& ec, const tcp::endpoint& endpoint) {
                          if (self->finished_) return;
                          if (ec) return self->fail(errorFromAsio(ec));
                          self->tcpConnected(endpoint);
                        });
  }

  void tcpConnected(const tcp::endpoint& endpoint) {
    {
      std::lock_guard lock(peerMutex_);
      asio::ip::address address = endpoint.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      peerAddress_ = address.to_string();
      peerPort_ = endpoint.port();
    }
    asio::error_code ignored;
    // Small frames go out without waiting for earlier data to be acknowledged. A failure is
    // ignored because the connection works without the option.
    socket_.lowest_layer().set_option(tcp::no_delay(true), ignored);
    // Queued before the handshake starts, so the owner hears connected before opened, and the peer
    // address is already there to read.
    deliver([](AsioNetStream& s) {
      if (s.events_.connected) s.events_.connected();
    });
    if (!options_.tls) return streamOpened();
    socket_.async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const asio::error_code& ec) {
      if (self->finished_) return;
      if (ec) return self->fail(self->handshakeError(ec));
      self->streamOpened();
    });
  }

  // Trust anchors, the name to verify and SNI. Returns an error when the local settings are unusable.
  std::optional<VanyxError> configureTls() {
    SSL_CTX* ctx = sslContext_.native_handle();
    SSL* ssl = socket_.native_handle();
    // The SSL object already exists: settings go on it, not on the context it was copied from.
    SSL_set_min_proto_version(ssl, TLS1_2_VERSION);
    // Makes the handshake fail on a bad chain or a wrong name; an OpenSSL client without this flag
    // would carry on regardless.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    // The certificate store belongs to the context and is consulted during the handshake, so
    // anchors can still be added here. A missing system store is only logged, as caFiles may
    // supply the anchors; with no anchors at all the handshake fails.
    if (options_.trust.useSystemTrustStore && SSL_CTX_set_default_verify_paths(ctx) != 1)
      VANYX_LOGW(kVanyxNetLogModule, "system trust store not available");
    for (const std::string& file : options_.trust.caFiles) {
      if (SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) != 1)
        return netError(kVanyxNetErrorTls, "cannot load trust anchors from " + file);
    }
    // The name checked is the server's own name, which may differ from the address connected to.
    const std::string& name = options_.trust.domainName.empty() ? options_.host : options_.trust.domainName;
    if (name.empty()) return netError(kVanyxNetErrorTls, "no server name to verify");
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A wildcard must fill a whole label: *.example.com can match, w*.example.com can't.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    asio::error_code notAddress;
    asio::ip::make_address(name, notAddress);
    if (!notAddress) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
        return netError(kVanyxNetErrorTls, "bad server address " + name);
    } else {
      if (SSL_set1_host(ssl, name.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
        return netError(kVanyxNetErrorTls, "bad server name " + name);
    }
    return std::nullopt;
  }

  VanyxError handshakeError(const asio::error_code& ec) {
    // Tells a rejected certificate from other handshake trouble. The result is also X509_V_OK when
    // the handshake broke before any certificate was checked, and then the general TLS error is
    // the right answer.
    long verify = SSL_get_verify_result(socket_.native_handle());
    if (verify != X509_V_OK) {
      VanyxError error = netError(kVanyxNetErrorServerTrust, std::string(kVanyxNetErrorServerTrustMessage));
      error.userInfo = Value{{"reason", X509_verify_cert_error_string(verify)}};
      return error;
    }
    return netError(kVanyxNetErrorTls, "TLS handshake failed: " + ec.message());
  }

  void streamOpened() {
    isOpen_ = true;
    connectTimer_.cancel();
    armReadTimer();  // armed before the owner hears of the open, so its clock counts from here
    deliver([](AsioNetStream& s) {
      if (s.events_.opened) s.events_.opened();
    });
    readNext();
    // Sends what the owner wrote while the stream was still connecting; no write can be in flight
    // yet.
    if (!pending_.empty()) writeNext();
  }

  template <typename Handler>
  void withStream(Handler&& handler) {
    // The two socket types differ, so the handler is a generic lambda compiled for each. Without
    // TLS the bytes use the TCP socket inside the unused TLS layer.
    if (options_.tls)
      handler(socket_);
    else
      handler(socket_.next_layer());
  }

  // Keeps one read outstanding; each completion starts the next. One delivery carries at most
  // kReadChunk bytes and follows no frame boundaries.
  void readNext() {
    withStream([this](auto& stream) {
      stream.async_read_some(asio::buffer(readBuffer_),
                             [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                               if (self->finished_) return;
                               if (ec) return self->readFailed(ec);
                               // Copied out because the next read reuses readBuffer_, perhaps
                               // before the owner's queue has run the delivery.
                               Bytes data(self->readBuffer_.begin(), self->readBuffer_.begin() + n);
                               self->deliver([data = std::move(data)](AsioNetStream& s) {
                                 if (s.events_.received) s.events_.received(data);
                               });
                               self->armReadTimer();
                               self->readNext();
                             });
    });
  }

  void readFailed(const asio::error_code& ec) {
    // A peer that just drops the TCP connection without a TLS close notice has still ended the stream.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return peerClosed();
    fail(errorFromAsio(ec));
  }

  // Call only when no write is in flight: Asio forbids overlapping writes on one stream, and
  // writeBuffer_ must stay untouched until completion. Queued chunks of 2 and 10 bytes leave as
  // one write of 12.
  void writeNext() {
    // Everything queued goes out in one write.
    writeBuffer_.clear();
    for (Bytes& chunk : pending_) writeBuffer_.insert(writeBuffer_.end(), chunk.begin(), chunk.end());
    pending_.clear();
    writing_ = true;
    if (options_.writeTimeout > Duration::zero()) {
      writeTimer_ = armTimer(options_.writeTimeout, [](AsioNetStream& s) {
        if (s.writing_) s.fail(netError(kVanyxNetErrorTimedOut, "write timed out"));
      });
    }
    withStream([this](auto& stream) {
      asio::async_write(stream, asio::buffer(writeBuffer_), [self = shared_from_this()](const asio::error_code& ec, size_t) {
        self->writeTimer_.cancel();
        self->writing_ = false;
        if (self->finished_) return;
        if (ec) return self->fail(errorFromAsio(ec));
        // Queued data goes before the delayed close, so shutdown() runs only once the queue is
        // empty.
        if (!self->pending_.empty()) return self->writeNext();
        if (self->closeAfterWrites_) self->shutdown();
      });
    });
  }

  void armReadTimer() {
    // Zero or less means no read time-out, which is what the MQTT transport asks for.
    if (options_.readTimeout <= Duration::zero()) return;
    readTimer_.cancel();
    readTimer_ = armTimer(options_.readTimeout, [](AsioNetStream& s) {
      s.fail(netError(kVanyxNetErrorTimedOut, "read timed out"));
    });
  }

  // A timer on the SDK clock whose action runs on the network thread, unless the stream is gone by then.
  TimerHandle armTimer(Duration delay, void (*action)(AsioNetStream&)) {
    // Weak, so a pending timer doesn't keep the stream alive. The action is then posted to the
    // network thread, the only place where finished_ may be read.
    std::weak_ptr<AsioNetStream> weak = weak_from_this();
    return TimerService::shared().schedule(queue_, delay, [weak, action] {
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->io_, [self, action] {
        if (!self->finished_) action(*self);
      });
    });
  }

  void fail(const VanyxError& error) {
    // Several operations can fail for one cause; only the first failure is reported.
    if (finished_) return;
    VANYX_LOGD(kVanyxNetLogModule, "stream {}:{} failed: {} ({})", options_.host, options_.port, error.message, error.code);
    shutdown();
    deliver([error](AsioNetStream& s) {
      if (s.events_.failed) s.events_.failed(error);
    });
  }

  void peerClosed() {
    shutdown();
    deliver([](AsioNetStream& s) {
      if (s.events_.closed) s.events_.closed();
    });
  }

  void shutdown() {
    // Set before the socket closes: closing makes pending operations complete with an error, and
    // their handlers return quietly on seeing this flag. Nothing resets it, so a new connection
    // needs a new stream.
    finished_ = true;
    isOpen_ = false;
    connectTimer_.cancel();
    readTimer_.cancel();
    writeTimer_.cancel();
    resolver_.cancel();
    asio::error_code ignored;
    socket_.lowest_layer().close(ignored);
    pending_.clear();
  }

  // Hands an event to the owner's queue; dropped once the owner closed the stream.
  template <typename Fn>
  void deliver(Fn&& fn) {
    queue_->async([self = shared_from_this(), fn = std::forward<Fn>(fn)]() mutable {
      // Tested when the event runs, not when it is queued, so a close() made in between still
      // silences it.
      if (!self->ownerClosed_) fn(*self);
    });
  }

  const NetStreamOptions options_;
  const std::shared_ptr<DispatchQueue> queue_;
  asio::io_context& io_;
  NetStreamEvents events_;  // read on the owner's queue only
  std::atomic<bool> ownerClosed_{false};

  // Order matters: members are built from top to bottom and destroyed in reverse, and the socket
  // needs the context above it.
  tcp::resolver resolver_;
  asio::ssl::context sslContext_;
  TlsSocket socket_;
  bool finished_ = false;
  bool isOpen_ = false;
  bool writing_ = false;
  bool closeAfterWrites_ = false;
  std::deque<Bytes> pending_;
  Bytes writeBuffer_;
  std::array<uint8_t, kReadChunk> readBuffer_{};
  TimerHandle connectTimer_, readTimer_, writeTimer_;

  mutable std::mutex peerMutex_;
  std::string peerAddress_;
  uint16_t peerPort_ = 0;
};

}  // namespace

std::shared_ptr<NetStream> NetStream::create(NetStreamOptions options, std::shared_ptr<DispatchQueue> queue) {
  // shared_from_this() works only on an object owned by a shared_ptr, hence make_shared. Nothing
  // touches the network until open().
  return std::make_shared<AsioNetStream>(std::move(options), std::move(queue));
}

}  // namespace vanyx
