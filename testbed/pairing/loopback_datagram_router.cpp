#include "testbed/pairing/loopback_datagram_router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vanyx::testbed {

namespace {

bool routerIsLoopback(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// The installed sender: hands each datagram to the router while it lives and drops it afterwards, so that
// nothing reaches the air between a router's end and the system sender's return.
class LoopbackRouterForwarder final : public VanyxDatagramSender {
 public:
  explicit LoopbackRouterForwarder(std::weak_ptr<LoopbackDatagramRouter> router) : router_(std::move(router)) {}
  int send(const VanyxOutgoingDatagram& datagram) override {
    auto router = router_.lock();
    return router ? router->send(datagram) : ENETUNREACH;
  }

 private:
  std::weak_ptr<LoopbackDatagramRouter> router_;
};

}  // namespace

std::shared_ptr<LoopbackDatagramRouter> LoopbackDatagramRouter::install() {
  std::shared_ptr<LoopbackDatagramRouter> router(new LoopbackDatagramRouter);
  vanyxsdk_installDatagramSender(std::make_shared<LoopbackRouterForwarder>(router));
  return router;
}

LoopbackDatagramRouter::~LoopbackDatagramRouter() {
  vanyxsdk_installDatagramSender(nullptr);
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackDatagramRouter::map(const std::string& host, uint16_t port, const std::string& loopbackHost,
                                 uint16_t loopbackPort) {
  if (!routerIsLoopback(loopbackHost)) throw std::invalid_argument("route target must be on loopback");
  std::lock_guard lock(mutex_);
  routes_[{host, port}] = {loopbackHost, loopbackPort};
}

int LoopbackDatagramRouter::send(const VanyxOutgoingDatagram& datagram) {
  std::lock_guard lock(mutex_);
  datagrams_.push_back(datagram);
  auto route = routes_.find({datagram.host, datagram.port});
  if (route == routes_.end()) return 0;
  if (fd_ < 0) fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(route->second.second);
  inet_pton(AF_INET, route->second.first.c_str(), &to.sin_addr);
  if (sendto(fd_, datagram.payload.data(), datagram.payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof(to)) < 0) {
    return errno;
  }
  ++forwarded_;
  return 0;
}

std::vector<VanyxOutgoingDatagram> LoopbackDatagramRouter::datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

size_t LoopbackDatagramRouter::count() const {
  std::lock_guard lock(mutex_);
  return datagrams_.size();
}

size_t LoopbackDatagramRouter::forwardedCount() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

void LoopbackDatagramRouter::clear() {
  std::lock_guard lock(mutex_);
  datagrams_.clear();
  forwarded_ = 0;
}

}  // namespace vanyx::testbed
