// Runs the example's demo world on loopback until interrupted (SIGINT/SIGTERM).
//
//   vanyx-demo-world --dir DIR
//
// Writes the host resources below DIR and, once every peer is up, DIR/demo.env: the settings the example
// needs (see DemoWorld::settings), as a file a shell can source. Then prints "ready".
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "testbed/demo/demo_world.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--dir") {
    std::fprintf(stderr, "usage: vanyx-demo-world --dir DIR\n");
    return 2;
  }
  // Every thread started from here on inherits the blocked signals; main waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    const std::filesystem::path dir = argv[2];
    vanyx::testbed::DemoWorld world(dir);
    world.writeSettings(dir / "demo.env");
    std::printf("ready\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the demo world did not start: %s\n", e.what());
    return 1;
  }
  return 0;
}
