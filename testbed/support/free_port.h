// Free loopback ports for the testbed's servers, so that test suites can run side by side.
#pragma once

#include <cstdint>

namespace vanyx::testbed {

// A TCP port on 127.0.0.1 that was free when asked (bound once to port 0, then released).
uint16_t freeTcpPort();
// The same for UDP.
uint16_t freeUdpPort();

// A TCP port on loopback that stays taken while the object lives: a socket bound to 127.0.0.1 on it, never
// listening, keeps the kernel from handing the port to another socket (another suite's server, a
// connection's local end), where a port from freeTcpPort() is free only until someone else asks. Servers
// of the test bind it beside this socket, on any loopback address, by asking for SO_REUSEADDR as asio's
// acceptors do (Linux lets sockets that all ask for it share a port while at most one of them listens).
class HeldTcpPort {
 public:
  HeldTcpPort();
  ~HeldTcpPort();
  HeldTcpPort(const HeldTcpPort&) = delete;
  HeldTcpPort& operator=(const HeldTcpPort&) = delete;

  uint16_t port() const { return port_; }
  operator uint16_t() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vanyx::testbed
