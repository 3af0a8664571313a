// LoopbackDatagramRouter: the datagram sender a pairing test installs in place of the system's. It records
// every datagram the SDK sends and forwards only those whose destination a test mapped to a loopback
// endpoint; the rest never leave the process. Installed for the router's lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/datagram_sender.h"

namespace vanyx::testbed {

class LoopbackDatagramRouter : public VanyxDatagramSender {
 public:
  // Makes a router and installs it as the SDK's datagram sender.
  static std::shared_ptr<LoopbackDatagramRouter> install();
  // Puts the system sender back. Only one router may live at a time.
  ~LoopbackDatagramRouter() override;

  // Forwards datagrams sent to host:port to the loopback endpoint (127.x.x.x or ::1 only; others are refused).
  void map(const std::string& host, uint16_t port, const std::string& loopbackHost, uint16_t loopbackPort);

  int send(const VanyxOutgoingDatagram& datagram) override;

  std::vector<VanyxOutgoingDatagram> datagrams() const;
  size_t count() const;
  // Datagrams that went out on a mapped road (all to loopback).
  size_t forwardedCount() const;
  void clear();

 private:
  LoopbackDatagramRouter() = default;
  mutable std::mutex mutex_;
  std::vector<VanyxOutgoingDatagram> datagrams_;
  std::map<std::pair<std::string, uint16_t>, std::pair<std::string, uint16_t>> routes_;
  size_t forwarded_ = 0;
  int fd_ = -1;
};

}  // namespace vanyx::testbed
