// A D-Bus message bus of a test's own: a dbus-daemon with a configuration written for it (a socket in a fresh
// directory, any local user may connect and own names), so suites never touch the host's system bus and run
// side by side.
#pragma once

#include <string>

namespace vanyx::testbed {

class PrivateBus {
 public:
  // Starts the daemon; address() is empty when it could not be started.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string directory_;
  std::string address_;
  int pid_ = -1;
};

}  // namespace vanyx::testbed
