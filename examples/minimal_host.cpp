// vanyx-minimal-host: the smallest host of the README's quick start. It starts the SDK, signs in, lists the
// homes, opens the first one and switches the first boolean DP of its first device, then returns from main.
//
// Everything comes from the environment (secrets never on the command line):
//   VANYX_APP_KEY, VANYX_APP_SECRET, VANYX_BUNDLE_ID   the app: its credential image is made for these
//   VANYX_RESOURCES                   the host's resource directory: VanyxSmartCryption/v_s.bmp
//   VANYX_EMAIL, VANYX_PASSWORD, VANYX_COUNTRY   the user
//   optional: VANYX_DATA (data directory), VANYX_CA_FILE (a CA to trust besides the system's),
//             VANYX_HOST_ADDRESS (host=address: a fixed address for the cloud's name), VANYX_MQTT_PORT,
//             VANYX_LOOPBACK=1 (a local test world: the SDK's local-network traffic stays on loopback, at the
//             world's VANYX_LAN_DISCOVERY_PORT, VANYX_LAN_ANNOUNCE_PORT, VANYX_LAN_DEVICE_PORT and
//             VANYX_SMART_LINK_PORT)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <vanyxsdk/vanyxsdk.h>  // the whole host-facing API

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

uint16_t portFromEnv(const char* name) {
  const std::string text = env(name);
  return static_cast<uint16_t>(text.empty() ? 0 : std::stoul(text));
}

// Starts one asynchronous SDK call and waits for it. The SDK runs its callbacks on its main queue, a thread
// of its own, never on the caller's: they must not block, and they hand results over to other threads.
template <typename Start>
bool await(const char* what, Start start) {
  auto outcome = std::make_shared<std::promise<std::string>>();  // shared: an answer may come after the wait
  auto future = outcome->get_future();
  start([outcome] { outcome->set_value({}); },
        [outcome](const vanyx::VanyxError& error) { outcome->set_value(error.message); });
  const bool answered = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const std::string error = answered ? future.get() : "no answer within 30 s";
  std::printf("[host] %s: %s\n", what, error.empty() ? "done" : error.c_str());
  return error.empty();
}

}  // namespace

int main() {
  auto& sdk = vanyx::VanyxSmartSDK::sharedInstance();
  if (auto data = env("VANYX_DATA"); !data.empty()) vanyx::VanyxSDKPaths::setDataDirectory(data);
  sdk.setHostResourceDirectory(env("VANYX_RESOURCES"));
  sdk.setHostBundleId(env("VANYX_BUNDLE_ID"));
  if (auto ca = env("VANYX_CA_FILE"); !ca.empty()) {
    sdk.setValue(nlohmann::json::array({ca}), vanyx::VanyxSmartSDK::kKeyTrustedCertificateFiles);
  }
  if (auto entry = env("VANYX_HOST_ADDRESS"); entry.find('=') != std::string::npos) {
    const auto equals = entry.find('=');
    sdk.setValue({{entry.substr(0, equals), entry.substr(equals + 1)}}, vanyx::VanyxSmartSDK::kKeyHostAddresses);
  }
  if (auto port = env("VANYX_MQTT_PORT"); !port.empty()) {
    vanyx::VanyxEnvConfig::sharedInstance().setMqttPort(static_cast<uint16_t>(std::stoul(port)));
  }
  if (env("VANYX_LOOPBACK") == "1") {
    vanyx::VanyxLoopbackTraffic ports;
    ports.lanDiscoveryPort = portFromEnv("VANYX_LAN_DISCOVERY_PORT");
    ports.lanAnnouncementPort = portFromEnv("VANYX_LAN_ANNOUNCE_PORT");
    ports.lanDevicePort = portFromEnv("VANYX_LAN_DEVICE_PORT");
    ports.smartLinkPort = portFromEnv("VANYX_SMART_LINK_PORT");
    vanyx::vanyxsdk_keepLocalTrafficOnLoopback(ports);
  }
  try {
    sdk.startWithAppKey(env("VANYX_APP_KEY"), env("VANYX_APP_SECRET"));
  } catch (const vanyx::VanyxSmartSDKException& e) {
    std::printf("[host] the SDK did not start: %s\n", e.what());  // no or a wrong credential image
    return 1;
  }

  auto& user = vanyx::VanyxSmartUser::sharedInstance();
  if (!await("signing in", [&](auto ok, auto fail) {
        user.loginByEmail(env("VANYX_COUNTRY", "1"), env("VANYX_EMAIL"), env("VANYX_PASSWORD"), [ok] {
          const bool onMainQueue = vanyx::mainQueue()->isCurrent();
          std::printf("[host] callbacks run on the SDK's main queue: %s\n", onMainQueue ? "yes" : "no");
          ok();
        }, fail);
      })) {
    return 1;
  }
  // After signing in the SDK connects to the broker on its own; DPs go over it.
  auto& mqtt = vanyx::VanyxSmartMQTTChannel::sharedInstance();
  for (int i = 0; i < 300 && !mqtt.isConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Results are handed over in shared objects: a late callback must not write into main's returned frame.
  auto homes = std::make_shared<std::vector<vanyx::VanyxHomeModelPtr>>();
  auto manager = vanyx::VanyxSmartHomeManager::create();
  if (!await("listing the homes", [&](auto ok, auto fail) {
        manager->getHomeListWithSuccess([homes, ok](const auto& list) {
          *homes = list;
          ok();
        }, fail);
      }) || homes->empty()) {
    return 1;
  }
  const auto first = homes->front();
  auto home = vanyx::VanyxSmartHome::homeWithHomeId(first->homeId());
  if (!await(("opening " + first->name()).c_str(), [&](auto ok, auto fail) {
        home->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
      })) {
    return 1;
  }
  for (const auto& model : home->deviceList()) {
    const nlohmann::json current = model->dps();
    for (const auto& [code, value] : current.items()) {
      if (!value.is_boolean()) continue;
      auto device = vanyx::VanyxSmartDevice::deviceWithDeviceId(model->devId());
      const nlohmann::json dps = {{code, !value.get<bool>()}};
      const std::string what = "publishing " + dps.dump() + " to " + model->name();
      return device && await(what.c_str(), [&](auto ok, auto fail) { device->publishDps(dps, ok, fail); }) ? 0 : 1;
    }
  }
  std::printf("[host] no device with a switch in %s\n", first->name().c_str());
  return 0;
}
