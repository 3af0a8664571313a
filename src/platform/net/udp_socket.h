// Asynchronous UDP sockets on the SDK's network thread: bind with port reuse, broadcast, continuous receive
// with the sender's address, send-to. Every event runs on the owner's dispatch queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

class DispatchQueue;

struct UdpSocketEvents {
  // One datagram and the address and port it came from.
  std::function<void(const Bytes& datagram, const std::string& fromHost, uint16_t fromPort)> received;
  // The socket closed: after close() (no error) or a receive failure (the error). Nothing follows it.
  std::function<void(const std::optional<VanyxError>& error)> closed;
};

class UdpSocket {
 public:
  // An IPv4 socket whose events run on `queue`.
  static std::shared_ptr<UdpSocket> create(std::shared_ptr<DispatchQueue> queue);
  virtual ~UdpSocket() = default;

  // Set-up steps, in this order, before receiving. Each answers the error that stopped it, or none.
  virtual std::optional<VanyxError> enableReusePort(bool on) = 0;
  // Binds to `port` on `address` (all interfaces by default); port 0 picks a free one.
  virtual std::optional<VanyxError> bindToPort(uint16_t port, std::string_view address = "0.0.0.0") = 0;
  virtual std::optional<VanyxError> enableBroadcast(bool on) = 0;
  // Receives until closed, reporting each datagram through `events`.
  virtual std::optional<VanyxError> beginReceiving(UdpSocketEvents events) = 0;

  // Queues one datagram to host:port (an IPv4 literal). A failed send is logged and dropped, as UDP would.
  virtual void send(Bytes datagram, const std::string& host, uint16_t port) = 0;
  // Closes once the queued sends are done, then reports `closed`.
  virtual void closeAfterSending() = 0;
  // Closes at once, then reports `closed`.
  virtual void close() = 0;

  virtual bool isClosed() const = 0;
  // The bound port (0 before binding).
  virtual uint16_t localPort() const = 0;
};

}  // namespace vanyx
