// The system datagram sender: one IPv4 UDP socket with broadcast enabled. The source interface is chosen per
// datagram: IP_MULTICAST_IF for multicast groups, IP_PKTINFO (the interface index) for the rest.
#include "platform/net/datagram_sender.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

// Opens its socket on the first send and keeps it. The mutex covers a whole send because the
// multicast interface is a setting of the shared socket: another thread could otherwise change it
// before sendmsg() runs.
class SystemDatagramSender final : public VanyxDatagramSender {
 public:
  int send(const VanyxOutgoingDatagram& datagram) override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !openSocket()) return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(datagram.port);
    // Takes only a dotted IPv4 literal; a host name gives EINVAL, with no lookup.
    if (inet_pton(AF_INET, datagram.host.c_str(), &to.sin_addr) != 1) return EINVAL;
    unsigned ifIndex = datagram.interfaceName.empty() ? 0 : if_nametoindex(datagram.interfaceName.c_str());
    // Index 0 stands both for no name given and for an unknown name, so the name is tested again.
    if (!datagram.interfaceName.empty() && ifIndex == 0) return ENODEV;

    // IN_MULTICAST expects host byte order; it holds for a first octet from 224 to 239.
    const bool multicast = IN_MULTICAST(ntohl(to.sin_addr.s_addr));
    if (multicast) {
      ip_mreqn request{};
      request.imr_ifindex = static_cast<int>(ifIndex);
      // Set even for index 0, which returns the choice to the system; otherwise the interface of
      // an earlier datagram would stick.
      if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0) return errno;
    }
    msghdr message{};
    iovec part{const_cast<uint8_t*>(datagram.payload.data()), datagram.payload.size()};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (!multicast && ifIndex != 0) {
      message.msg_control = control;
      // CMSG_FIRSTHDR returns null unless the control length is already set.
      message.msg_controllen = sizeof(control);
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = IPPROTO_IP;
      header->cmsg_type = IP_PKTINFO;
      header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_ifindex = static_cast<int>(ifIndex);
      std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    }
    return sendmsg(fd_, &message, MSG_NOSIGNAL) < 0 ? errno : 0;
  }

 private:
  bool openSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int on = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
      // close() may overwrite errno, which send() reports. With fd_ back at -1 the next send tries
      // again.
      int saved = errno;
      ::close(fd_);
      fd_ = -1;
      errno = saved;
      return false;
    }
    return true;
  }

  std::mutex mutex_;
  int fd_ = -1;
};

struct DatagramSenderSlot {
  std::mutex mutex;
  std::shared_ptr<VanyxDatagramSender> installed;
  std::shared_ptr<VanyxDatagramSender> system = std::make_shared<SystemDatagramSender>();
};

DatagramSenderSlot& datagramSenderSlot() {
  static NeverDestroyed<DatagramSenderSlot> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<VanyxDatagramSender> vanyxsdk_datagramSender() {
  auto& slot = datagramSenderSlot();
  std::lock_guard lock(slot.mutex);
  // The caller's own reference keeps this sender alive even if another is installed meanwhile.
  return slot.installed ? slot.installed : slot.system;
}

void vanyxsdk_installDatagramSender(std::shared_ptr<VanyxDatagramSender> sender) {
  auto& slot = datagramSenderSlot();
  {
    std::lock_guard lock(slot.mutex);
    slot.installed.swap(sender);
  }
  // The sender taken out is released here, outside the lock: its destructor may install again.
}

}  // namespace vanyx
