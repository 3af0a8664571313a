// Compiles every host block of the guides (scripts/doc_snippets.py extracts them into <name>.inc) against the
// installed package, as a host copying them would. Each block leaves some names to its reader (the delegate
// the host holds, a device id, the callbacks); the function around it declares them with the types the API
// takes, so a block that no longer fits the API fails here with the guide's own line in the error.
//
// Run, the program plays the README's quick start against the demo world (scripts/demo.sh --host): its block
// starts the SDK from ./my-resources and signs in. The program runs in the folder VANYX_SNIPPET_RUN_DIR
// names, where my-resources is the world's resource folder (VANYX_RESOURCES: the image the test made for the
// block's bundle id, and the world's region table).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <vanyxsdk/vanyxsdk.h>

namespace {

using namespace vanyx;

// docs/bluetooth.md: a BLE device paired through the BLE manager, then switched.
[[maybe_unused]] void blePairing(const std::shared_ptr<VanyxSmartBLEManagerDelegate>& discovery, const std::string& uuid,
                                 int64_t homeId, const std::string& productKey, const std::string& devId,
                                 const std::shared_ptr<VanyxSmartDeviceDelegate>& watcher, VanyxSuccessHandler onSent,
                                 VanyxFailureError onError) {
#include "ble-pairing.inc"
}

// docs/bluetooth.md: a SIG mesh device provisioned into the home's mesh, then switched.
[[maybe_unused]] void sigMeshPairing(int64_t homeId, const std::shared_ptr<VanyxSmartSIGMeshManagerDelegate>& pairing,
                                     const VanyxSIGMeshDeviceInfoPtr& device, const std::string& devId,
                                     VanyxSuccessHandler onSent, VanyxFailureError onError) {
#include "sig-mesh-pairing.inc"
}

// docs/bluetooth.md: a beacon device paired through the beacon manager, then switched.
[[maybe_unused]] void beaconPairing(const std::shared_ptr<VanyxSmartBeaconManagerDelegate>& discovery,
                                    const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId,
                                    const std::string& devId, VanyxSuccessHandler onSent, VanyxFailureError onError) {
#include "beacon-pairing.inc"
}

// docs/devices-and-dps.md: a device's DP values read beside its schema.
[[maybe_unused]] void dpValues(const std::string& devId) {
#include "dp-values.inc"
}

// docs/firmware.md: a device's firmware checked and the ready offers run, watched by the device's delegate.
[[maybe_unused]] void firmwareUpdate(const std::string& devId) {
#include "firmware-update.inc"
}

// README.md: the quick start's core, from start-up to the sign-in's answer.
void quickStart(const std::string& appKey, const std::string& appSecret, const std::string& country,
                const std::string& email, const std::string& password, VanyxSuccessHandler onSignedIn,
                VanyxFailureError onError) {
#include "quick-start.inc"
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  // The demo world's own settings (the rest of the quick start's host, examples/minimal_host.cpp).
  if (auto dir = env("VANYX_SNIPPET_RUN_DIR"); !dir.empty()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::filesystem::remove("my-resources");
    std::filesystem::create_directory_symlink(env("VANYX_RESOURCES"), "my-resources");
  }
  auto& sdk = VanyxSmartSDK::sharedInstance();
  if (auto data = env("VANYX_DATA"); !data.empty()) VanyxSDKPaths::setDataDirectory(data);
  if (auto ca = env("VANYX_CA_FILE"); !ca.empty()) {
    sdk.setValue(nlohmann::json::array({ca}), VanyxSmartSDK::kKeyTrustedCertificateFiles);
  }
  if (auto entry = env("VANYX_HOST_ADDRESS"); entry.find('=') != std::string::npos) {
    const auto equals = entry.find('=');
    sdk.setValue({{entry.substr(0, equals), entry.substr(equals + 1)}}, VanyxSmartSDK::kKeyHostAddresses);
  }
  if (auto port = env("VANYX_MQTT_PORT"); !port.empty()) {
    VanyxEnvConfig::sharedInstance().setMqttPort(static_cast<uint16_t>(std::stoul(port)));
  }
  auto outcome = std::make_shared<std::promise<std::string>>();  // shared: an answer may come after the wait
  auto answer = outcome->get_future();
  try {
    quickStart(env("VANYX_APP_KEY"), env("VANYX_APP_SECRET"), env("VANYX_COUNTRY"), env("VANYX_EMAIL"),
               env("VANYX_PASSWORD"), [outcome] { outcome->set_value({}); },
               [outcome](const VanyxError& error) { outcome->set_value(error.message); });
  } catch (const VanyxSmartSDKException& e) {
    std::printf("[snippets] the quick start did not start the SDK: %s\n", e.what());
    return 1;
  }
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::printf("[snippets] the quick start's sign-in had no answer within 30 s\n");
    return 1;
  }
  const std::string error = answer.get();
  std::printf("[snippets] the quick start's sign-in: %s\n", error.empty() ? "signed in" : error.c_str());
  return error.empty() ? 0 : 1;
}
