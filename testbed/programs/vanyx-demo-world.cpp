// Runs the example's demo world on loopback until interrupted (SIGINT/SIGTERM).
//
//   vanyx-demo-world --dir DIR [--app-key KEY --bundle-id ID --image FILE]
//
// Writes the host resources below DIR and, once every peer is up, DIR/demo.env: the settings the example
// needs (see DemoWorld::settings), as a file a shell can source. Then prints "ready". With --app-key, the
// world's cloud knows a host's own app instead of the demo's: the image vanyx-credential-image made for the
// key and bundle id, sealed with the secret in VANYX_APP_SECRET.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "testbed/demo/demo_world.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vanyx-demo-world --dir DIR [--app-key KEY --bundle-id ID --image FILE]\n"
                       "A host's app secret comes from the environment variable VANYX_APP_SECRET.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc || (name != "--dir" && name != "--app-key" && name != "--bundle-id" && name != "--image")) {
      return usage();
    }
    options[name.substr(2)] = argv[i + 1];
  }
  if (!options.count("dir")) return usage();
  auto app = vanyx::testbed::DemoWorld::demoApp();
  if (options.count("app-key")) {
    const char* secret = std::getenv("VANYX_APP_SECRET");
    if (!options.count("bundle-id") || !options.count("image") || !secret || !*secret) return usage();
    app = {options["app-key"], secret, options["bundle-id"], options["image"]};
  } else if (options.count("bundle-id") || options.count("image")) {
    return usage();
  }
  // Every thread started from here on inherits the blocked signals; main waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    const std::filesystem::path dir = options["dir"];
    vanyx::testbed::DemoWorld world(dir, app);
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
