// vanyx-example: a small host app. It starts the SDK the way a host does and walks the main road, printing a
// line at every step so a newcomer can follow what the SDK is doing.
//
//   vanyx-example --app-key KEY --resources DIR [--data DIR] [--bundle-id ID]
//
// The app secret comes from the environment variable VANYX_APP_SECRET (never from the command line, where
// other users of the machine could read it). DIR holds the host's resources: VanyxSmartCryption/v_s.bmp and,
// optionally, the custom region table v_cdc.vcfg.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "foundation/sdk_paths.h"
#include "sdk/smart_sdk.h"

namespace {

struct Options {
  std::map<std::string, std::string> values;
  std::string get(const std::string& name, const std::string& fallback = {}) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) return false;
    options.values[arg.substr(2)] = argv[++i];
  }
  return options.values.count("app-key") && options.values.count("resources");
}

void step(const char* what) { std::printf("[example] %s\n", what); std::fflush(stdout); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: vanyx-example --app-key KEY --resources DIR [--data DIR] [--bundle-id ID]\n"
                         "       (app secret in VANYX_APP_SECRET)\n");
    return 2;
  }
  const char* secret = std::getenv("VANYX_APP_SECRET");
  if (!secret || !*secret) {
    std::fprintf(stderr, "VANYX_APP_SECRET is not set\n");
    return 2;
  }

  auto& sdk = vanyx::VanyxSmartSDK::sharedInstance();
  if (auto data = options.get("data"); !data.empty()) vanyx::VanyxSDKPaths::setDataDirectory(data);
  sdk.setHostResourceDirectory(options.get("resources"));
  sdk.setHostBundleId(options.get("bundle-id", "com.vanyx.example"));

  step("starting the SDK");
  try {
    sdk.startWithAppKey(options.get("app-key"), secret);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[example] the SDK did not start: %s\n", e.what());
    return 1;
  }
  std::printf("[example] SDK started (installation %s)\n", sdk.uuid().c_str());
  return 0;
}
