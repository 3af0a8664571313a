// Runs the testbed's HTTPS cloud on 127.0.0.1 until interrupted, for the example app.
//
//   vanyx-testcloud [--host api.test.vanyx.example] [--port N] [--app-key KEY] [--bundle-id ID]
//
// The app secret comes from the environment variable VANYX_APP_SECRET (the testbed's default otherwise).
// Prints one line per setting the example needs: the API host, the CA certificate to trust and the
// credential image to start the SDK with; all live in temporary files removed at exit.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testbed/cloud/test_cloud.h"
#include "testbed/pki/test_pki.h"

int main(int argc, char** argv) {
  vanyx::testbed::TestCloud::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--host") {
      options.hostName = value;
    } else if (name == "--port") {
      options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (name == "--app-key") {
      options.appKey = value;
    } else if (name == "--bundle-id") {
      options.bundleId = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if ((argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: vanyx-testcloud [--host H] [--port N] [--app-key K] [--bundle-id B]\n");
    return 2;
  }
  if (const char* secret = std::getenv("VANYX_APP_SECRET")) options.appSecret = secret;
  options.keepAliveTimeout = std::chrono::seconds(30);

  // Every thread started from here on inherits the blocked signals; main waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  vanyx::testbed::TestCloud cloud(options);
  if (cloud.port() == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("api-host %s\n", cloud.apiHost().c_str());
  std::printf("address 127.0.0.1\n");
  std::printf("ca-file %s\n", vanyx::testbed::TestPki::shared().caCertPath().c_str());
  std::printf("credential-image %s\n", cloud.credentialImagePath().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
