// httplib's servers ask for SO_REUSEPORT by default. With it, a server of another test process that picked
// the same free port binds it too, and the kernel then shares the incoming connections between the two:
// suites running side by side answered each other's requests (another cloud's clock, keys and records).
// Servers of the testbed ask for SO_REUSEADDR only, so a taken port is refused and another one is tried.
#pragma once

#include <sys/socket.h>

#include <httplib.h>

namespace vanyx::testbed {

inline void useExclusivePort(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

}  // namespace vanyx::testbed
