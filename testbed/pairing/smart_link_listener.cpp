#include "testbed/pairing/smart_link_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vanyx::testbed {

SmartLinkListener::SmartLinkListener() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("smart link listener: socket: ") + std::strerror(errno));
  // A full run is about 20,000 datagrams; a poll every 100 ms must not find the queue overflowed.
  const int bufferBytes = 1 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("smart link listener: bind: " + reason);
  }
  port_ = ntohs(address.sin_port);
}

SmartLinkListener::~SmartLinkListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<SmartLinkCredentials> SmartLinkListener::poll() {
  uint8_t buffer[64];
  for (;;) {
    // Only the length counts: MSG_TRUNC answers the whole datagram's length even where the buffer is shorter.
    const ssize_t received = recv(fd_, buffer, sizeof(buffer), MSG_TRUNC);
    if (received < 0) break;  // EAGAIN: nothing more for now
    lengths_.push_back(static_cast<uint16_t>(received));
  }
  auto heard = decoder_.decodeBroadcast(lengths_);
  if (heard) lengths_.clear();
  return heard;
}

}  // namespace vanyx::testbed
