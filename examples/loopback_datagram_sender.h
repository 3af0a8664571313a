// Keeps the SDK's pairing datagrams (the EZ smart link) on this machine, for a local test world: a datagram
// to a loopback address is sent, every other one (the broadcasts and the smart link's multicast groups) is
// refused with ENETUNREACH and never leaves the process. A host in a real home keeps the SDK's own sender.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <vanyxsdk/platform/net/datagram_sender.h>

namespace vanyx::example {

class LoopbackDatagramSender : public VanyxDatagramSender {
 public:
  ~LoopbackDatagramSender() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int send(const VanyxOutgoingDatagram& datagram) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(datagram.port);
    if (inet_pton(AF_INET, datagram.host.c_str(), &to.sin_addr) != 1 || (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
      return ENETUNREACH;
    }
    std::lock_guard lock(mutex_);
    if (fd_ < 0) fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    if (sendto(fd_, datagram.payload.data(), datagram.payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to)) < 0) {
      return errno;
    }
    return 0;
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace vanyx::example
