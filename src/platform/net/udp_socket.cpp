// The UdpSocket implementation on standalone Asio.
#include "platform/net/udp_socket.h"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <array>
#include <atomic>
#include <mutex>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "platform/net/net_stream.h"
#include "platform/net/network_thread.h"

namespace vanyx {

namespace {
using asio::ip::udp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// System-category errors carry an errno and go through the SDK's mapping; codes of other Asio
// categories are passed on unchanged. Both end up in the net error domain with Asio's message
// text.
VanyxError udpError(const asio::error_code& ec) {
  int64_t code = ec.category() == asio::system_category() ? vanyxNetCodeFromErrno(ec.value()) : ec.value();
  return VanyxError(std::string(kVanyxNetErrorDomain), code, ec.message());
}

// Set-up runs on the caller's thread, later socket work is posted to the network thread, and
// events run on the owner's queue. Posted work and pending operations hold a shared pointer to the
// object, so it must be created through make_shared. Once receiving, it lives until it is closed,
// even if the owner lets go of it.
class AsioUdpSocket final : public UdpSocket, public std::enable_shared_from_this<AsioUdpSocket> {
 public:
  AsioUdpSocket(std::shared_ptr<DispatchQueue> queue)
      : queue_(std::move(queue)), io_(net_internal::networkContext()), socket_(io_) {}

  std::optional<VanyxError> enableReusePort(bool on) override {
    std::lock_guard lock(mutex_);
    asio::error_code ec;
    if (!ensureOpen(ec)) return udpError(ec);
    // Both options take effect at bind time, so they have to be set before bindToPort. The second
    // is skipped when the first fails, which keeps the first error.
    socket_.set_option(udp::socket::reuse_address(on), ec);
    if (!ec) socket_.set_option(ReusePort(on), ec);
    if (ec) return udpError(ec);
    return std::nullopt;
  }

  std::optional<VanyxError> bindToPort(uint16_t port, std::string_view address) override {
    std::lock_guard lock(mutex_);
    asio::error_code ec;
    if (!ensureOpen(ec)) return udpError(ec);
    auto addr = asio::ip::make_address_v4(std::string(address), ec);
    if (ec) return udpError(ec);
    socket_.bind(udp::endpoint(addr, port), ec);
    if (ec) return udpError(ec);
    // Asking the socket gives the real port when `port` was 0. A non-zero value is also what
    // beginReceiving takes as the sign of a bound socket.
    localPort_ = socket_.local_endpoint(ec).port();
    return std::nullopt;
  }

  std::optional<VanyxError> enableBroadcast(bool on) override {
    std::lock_guard lock(mutex_);
    asio::error_code ec;
    if (!ensureOpen(ec)) return udpError(ec);
    socket_.set_option(udp::socket::broadcast(on), ec);
    if (ec) return udpError(ec);
    return std::nullopt;
  }

  std::optional<VanyxError> beginReceiving(UdpSocketEvents events) override {
    {
      std::lock_guard lock(mutex_);
      if (!socket_.is_open() || localPort_ == 0) {
        return VanyxError(std::string(kVanyxNetErrorDomain), kVanyxNetErrorNotConnected, "socket not bound");
      }
      // Stored before the first receive is posted, so no datagram can arrive ahead of its handler.
      events_ = std::move(events);
    }
    asio::post(io_, [self = shared_from_this()] { self->receiveNext(); });
    return std::nullopt;
  }

  void send(Bytes datagram, const std::string& host, uint16_t port) override {
    asio::error_code ec;
    auto addr = asio::ip::make_address_v4(host, ec);
    if (ec) {
      VANYX_LOGW(kVanyxNetLogModule, "udp send to bad address {}: {}", host, ec.message());
      return;
    }
    asio::post(io_, [self = shared_from_this(), datagram = std::move(datagram), to = udp::endpoint(addr, port)]() mutable {
      if (!self->socket_.is_open() || self->closing_) return;
      ++self->pendingSends_;
      // Asio does not copy the bytes, so the completion handler shares ownership of them until the
      // send is over.
      auto buffer = std::make_shared<Bytes>(std::move(datagram));
      self->socket_.async_send_to(asio::buffer(*buffer), to, [self, buffer](const asio::error_code& ec, size_t) {
        if (ec && ec != asio::error::operation_aborted) VANYX_LOGW(kVanyxNetLogModule, "udp send failed: {}", ec.message());
        // Failed and aborted sends count down too. With two sends pending when closeAfterSending
        // sets the flag, the first completion leaves 1 and the second reaches 0 and closes.
        if (--self->pendingSends_ == 0 && self->closeWhenSent_) self->finish(std::nullopt);
      });
    });
  }

  void closeAfterSending() override {
    // Posted like the sends, so those the same thread queued earlier are already counted when this
    // runs.
    asio::post(io_, [self = shared_from_this()] {
      if (self->pendingSends_ == 0) {
        self->finish(std::nullopt);
      } else {
        self->closeWhenSent_ = true;
      }
    });
  }

  void close() override {
    asio::post(io_, [self = shared_from_this()] { self->finish(std::nullopt); });
  }

  bool isClosed() const override { return closed_.load(); }
  uint16_t localPort() const override { return localPort_.load(); }

 private:
  bool ensureOpen(asio::error_code& ec) {
    if (closed_) {
      ec = asio::error::bad_descriptor;
      return false;
    }
    // Whichever set-up step comes first opens the socket; later steps find it open.
    if (!socket_.is_open()) socket_.open(udp::v4(), ec);
    return !ec;
  }

  // Network thread only.
  void receiveNext() {
    if (!socket_.is_open() || closing_) return;
    socket_.async_receive_from(asio::buffer(buffer_), from_, [self = shared_from_this()](const asio::error_code& ec,
                                                                                        size_t size) {
      // The abort comes from finish closing the socket, and finish does the reporting, so the loop
      // just ends.
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        self->finish(udpError(ec));
        return;
      }
      // The next receive overwrites buffer_ and from_, so both are copied out before receiveNext
      // is called again.
      Bytes datagram(self->buffer_.begin(), self->buffer_.begin() + static_cast<std::ptrdiff_t>(size));
      std::string host = self->from_.address().to_string();
      uint16_t port = self->from_.port();
      self->queue_->async([self, datagram = std::move(datagram), host = std::move(host), port] {
        // A datagram still queued when the close was reported is dropped here, which keeps
        // `closed` the last event.
        if (self->closed_) return;
        if (self->events_.received) self->events_.received(datagram, host, port);
      });
      self->receiveNext();
    });
  }

  // Network thread only: closes the socket once and reports it.
  void finish(std::optional<VanyxError> error) {
    // A close call, the last send and a receive failure can all lead here; the first one wins and
    // its error is reported.
    if (closing_) return;
    closing_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    queue_->async([self = shared_from_this(), error = std::move(error)] {
      self->closed_ = true;
      // Moved out first because the next line destroys the stored handlers, and with them anything
      // they captured, possibly this socket.
      auto closed = std::move(self->events_.closed);
      self->events_ = {};
      if (closed) closed(error);
    });
  }

  std::shared_ptr<DispatchQueue> queue_;
  asio::io_context& io_;
  std::mutex mutex_;  // guards set-up calls from the owner's threads
  udp::socket socket_;
  UdpSocketEvents events_;  // set before receiving starts, read on the owner's queue
  // Larger than the biggest IPv4 UDP payload (65,507 bytes), so no datagram is cut short.
  std::array<uint8_t, 65536> buffer_{};
  udp::endpoint from_;
  std::atomic<uint16_t> localPort_{0};
  std::atomic<bool> closed_{false};  // the owner's view: true once `closed` was reported
  bool closing_ = false;             // network thread
  bool closeWhenSent_ = false;       // network thread
  size_t pendingSends_ = 0;          // network thread
};

}  // namespace

std::shared_ptr<UdpSocket> UdpSocket::create(std::shared_ptr<DispatchQueue> queue) {
  return std::make_shared<AsioUdpSocket>(std::move(queue));
}

}  // namespace vanyx
