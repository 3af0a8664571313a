/*
 * Sends loopback datagrams over one UDP socket, which the first accepted send opens and the
 * destructor closes, and returns 0 or an errno value.
 */
#include "platform/net/loopback_datagram_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vanyx {

VanyxLoopbackDatagramSender::~VanyxLoopbackDatagramSender() {
  if (fd_ >= 0) ::close(fd_);
}

int VanyxLoopbackDatagramSender::send(const VanyxOutgoingDatagram& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(datagram.port);
  if (inet_pton(AF_INET, datagram.host.c_str(), &to.sin_addr) != 1 || (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
    return ENETUNREACH;
  }
  std::lock_guard lock(mutex_);
  if (fd_ < 0) fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  if (::sendto(fd_, datagram.payload.data(), datagram.payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to)) < 0) {
    return errno;
  }
  return 0;
}

}  // namespace vanyx
