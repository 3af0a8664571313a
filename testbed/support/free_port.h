// Free loopback ports for the testbed's servers, so that test suites can run side by side.
#pragma once

#include <cstdint>

namespace vanyx::testbed {

// A TCP port on 127.0.0.1 that was free when asked (bound once to port 0, then released).
uint16_t freeTcpPort();
// The same for UDP.
uint16_t freeUdpPort();

// A TCP port that stays taken while the object lives: a socket bound to it on every address, never
// listening, keeps the kernel from handing the port to another socket (another suite's server on any
// loopback address, a connection's local end), where a port from freeTcpPort() is free only until someone
// else asks. Servers of the test bind it beside this socket, on a loopback address, by asking for
// SO_REUSEADDR as asio's acceptors and mosquitto do (Linux lets such sockets share a port with one that
// does not listen).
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
