// Writes a credential image ("v_s.bmp") for an app: its app key, bundle id and app secret, a fresh image
// secret and the three LAN keys.
//
//   vanyx-credential-image --app-key KEY --bundle-id ID --out v_s.bmp
//       [--app-secret-file FILE] [--zigbee-active-key K] [--broadcast-key K] [--send-key K]
//
// The app secret is read from FILE (first line) or from the environment variable VANYX_APP_SECRET, never
// from the command line, where other users of the machine could read it. LAN keys not given are random.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "cloud_api/core_credential_image.h"
#include "foundation/atomic_file.h"
#include "foundation/random.h"

namespace {

std::string randomKey() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string key;
  for (uint8_t b : vanyx::vanyxsdk_randomBytes(16)) key.push_back(kAlphabet[b % 62]);
  return key;
}

int usage() {
  std::fprintf(stderr,
               "usage: vanyx-credential-image --app-key KEY --bundle-id ID --out FILE [--app-secret-file FILE]\n"
               "       [--zigbee-active-key K] [--broadcast-key K] [--send-key K]\n"
               "The app secret comes from --app-secret-file or the environment variable VANYX_APP_SECRET.\n"
               "Each run draws a new image secret, new keys where none is given and a new seal, so two runs\n"
               "with the same inputs write different bytes; every one of them opens with the same key, secret\n"
               "and bundle id. A cloud knows the one image it was given.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    options[name.substr(2)] = argv[++i];
  }
  for (const auto& [name, value] : options) {
    static const char* known[] = {"app-key", "bundle-id", "out", "app-secret-file",
                                  "zigbee-active-key", "broadcast-key", "send-key"};
    bool ok = false;
    for (const char* k : known) ok = ok || name == k;
    if (!ok) return usage();
  }
  if (!options.count("app-key") || !options.count("bundle-id") || !options.count("out")) return usage();

  std::string secret;
  if (options.count("app-secret-file")) {
    std::ifstream in(options["app-secret-file"]);
    if (!std::getline(in, secret)) {
      std::fprintf(stderr, "cannot read the app secret file\n");
      return 1;
    }
  } else if (const char* env = std::getenv("VANYX_APP_SECRET")) {
    secret = env;
  }
  if (secret.empty()) return usage();

  vanyx::VanyxCoreCredentialRecord record;
  record.appKey = options["app-key"];
  record.bundleId = options["bundle-id"];
  record.imageSecret = vanyx::vanyxsdk_randomBytes(vanyx::VanyxCoreCredentialImage::kImageSecretLength);
  record.zigbeeActiveKey = options.count("zigbee-active-key") ? options["zigbee-active-key"] : randomKey();
  record.broadcastKey = options.count("broadcast-key") ? options["broadcast-key"] : randomKey();
  record.sendKey = options.count("send-key") ? options["send-key"] : randomKey();

  vanyx::Bytes image = vanyx::VanyxCoreCredentialImage::write(record, secret);
  if (!vanyx::vanyxsdk_writeFileAtomically(options["out"], image)) {
    std::fprintf(stderr, "cannot write %s\n", options["out"].c_str());
    return 1;
  }
  std::printf("wrote %s for app key %s, bundle id %s\n", options["out"].c_str(), record.appKey.c_str(),
              record.bundleId.c_str());
  return 0;
}
