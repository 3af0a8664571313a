/*
 * Receives UDP datagrams on a thread of its own, decrypts each one and keeps the JSON bodies for
 * the test to read from another thread. The socket handler and the thread share ownership of the
 * state, and a mutex guards the results. Call start() at most once; the destructor closes the
 * socket and waits for the thread.
 */
#include "testbed/lan/lan_announcement_listener.h"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <array>
#include <mutex>
#include <thread>

#include "testbed/lan/lan_device_codec.h"

namespace vanyx::testbed {

using asio::ip::udp;

struct LanAnnouncementListener::Impl : std::enable_shared_from_this<LanAnnouncementListener::Impl> {
  std::string host;
  uint16_t port = 0;
  Bytes key;
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint from;
  std::array<uint8_t, 2048> buffer{};
  std::thread thread;

  mutable std::mutex mutex;  // guards the two below
  std::vector<Value> bodies;
  size_t rejected = 0;

  // Keeps one receive outstanding, so `buffer` and `from` have a single user; the bytes are copied
  // out before the next receive is armed. An error, such as the one closing the socket causes,
  // ends the loop.
  void receive() {
    socket.async_receive_from(asio::buffer(buffer), from, [self = shared_from_this()](const asio::error_code& ec,
                                                                                      size_t n) {
      if (ec) return;
      self->handle(Bytes(self->buffer.begin(), self->buffer.begin() + static_cast<long>(n)));
      self->receive();
    });
  }

  void handle(const Bytes& datagram) {
    auto frame = lan::parseGcmAppFrame(datagram, key);
    Value body;
    if (frame && frame->type == 37) body = Value::parse(frame->payload.begin(), frame->payload.end(), nullptr, false);
    std::lock_guard lock(mutex);
    // A frame that failed to decode or has another type leaves the body at its default, so it is
    // counted as rejected here too.
    if (body.is_object()) {
      bodies.push_back(std::move(body));
    } else {
      ++rejected;
    }
  }
};

LanAnnouncementListener::LanAnnouncementListener(std::string host, uint16_t port, Bytes broadcastKey)
    : impl_(std::make_shared<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
  impl_->key = std::move(broadcastKey);
}

LanAnnouncementListener::~LanAnnouncementListener() {
  if (!impl_->thread.joinable()) return;
  // The close runs on the io thread, which owns the socket. It cancels the pending receive, and
  // with no work left run() returns and the join can finish.
  asio::post(impl_->io, [impl = impl_] {
    asio::error_code ignored;
    impl->socket.close(ignored);
  });
  impl_->thread.join();
}

bool LanAnnouncementListener::start() {
  asio::error_code ec;
  auto address = asio::ip::make_address(impl_->host, ec);
  if (ec) return false;
  impl_->socket.open(udp::v4(), ec);
  if (ec) return false;
  impl_->socket.bind(udp::endpoint(address, impl_->port), ec);
  if (ec) return false;
  // Armed before the thread starts, since run() returns at once when it has no work.
  impl_->receive();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

std::vector<Value> LanAnnouncementListener::announcements() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bodies;
}

size_t LanAnnouncementListener::rejected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rejected;
}

}  // namespace vanyx::testbed
