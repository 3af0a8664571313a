// A datagram sender that keeps pairing datagrams on this machine: one to a loopback address (127.0.0.0/8) is
// sent, every other one (the broadcasts and the smart link's multicast groups) is refused with ENETUNREACH
// and never leaves the process. For a host run against a local test world.
#pragma once

#include <mutex>

#include "platform/net/datagram_sender.h"

namespace vanyx {

class VanyxLoopbackDatagramSender : public VanyxDatagramSender {
 public:
  VanyxLoopbackDatagramSender() = default;
  ~VanyxLoopbackDatagramSender() override;
  VanyxLoopbackDatagramSender(const VanyxLoopbackDatagramSender&) = delete;
  VanyxLoopbackDatagramSender& operator=(const VanyxLoopbackDatagramSender&) = delete;

  int send(const VanyxOutgoingDatagram& datagram) override;

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace vanyx
