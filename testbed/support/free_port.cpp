/*
 * Lets the kernel choose a port by binding to port 0, then reads the choice back with getsockname.
 * One way closes the socket at once and returns the number; the other keeps the bound socket open
 * until its owner is destroyed. Failures throw std::runtime_error.
 */
#include "testbed/support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vanyx::testbed {

namespace {

uint16_t freePort(int type) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("could not find a free loopback port");
  }
  ::close(fd);
  // The port arrives in network byte order: without ntohs a little-endian machine would read 8080
  // as 36895.
  return ntohs(addr.sin_port);
}

}  // namespace

uint16_t freeTcpPort() { return freePort(SOCK_STREAM); }

HeldTcpPort::HeldTcpPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket() failed");
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);  // on every address: no other loopback address hands the port out
  socklen_t len = sizeof(addr);
  // A destructor does not run when its constructor throws, so a failure here closes the socket
  // itself.
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("could not hold a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

HeldTcpPort::~HeldTcpPort() { ::close(fd_); }
uint16_t freeUdpPort() { return freePort(SOCK_DGRAM); }

}  // namespace vanyx::testbed
