// vanyx-example: a small host app. It starts the SDK the way a host does and walks the main road: sign in,
// wait for the cloud's MQTT connection, list the homes, open the first one, show its devices, switch each
// of them and wait for its report, pair a Wi-Fi device in EZ mode, list the home's rooms and members, list
// the home's scenes and run the first tap-to-run one, read the message centre, list the devices shared with
// the user, pair a BLE device and switch it over the radio, pair a beacon device and switch it, update the
// BLE device's firmware through the update centre, sign out. It prints a line at every step so a newcomer can follow what the SDK is doing.
//
//   vanyx-example --app-key KEY --resources DIR --email ADDRESS [--country CODE] [--data DIR]
//                 [--bundle-id ID] [--ca FILE] [--resolve HOST] [--mqtt-port PORT]
//                 [--lan-discovery-port PORT --lan-announce-port PORT --lan-device-port PORT]
//                 [--wifi-ssid NAME [--smart-link-port PORT]] [--ble on]
//   vanyx-example --from-env [--ble on]      # the minimal host's environment, as scripts/demo.sh --host gives it
//
// Secrets come from the environment, never from the command line where other users of the machine could
// read them: the app secret from VANYX_APP_SECRET, the user's password from VANYX_PASSWORD, the Wi-Fi
// password for pairing from VANYX_WIFI_PASSWORD. DIR holds the host's resources:
// VanyxSmartCryption/v_s.bmp and, optionally, the custom region table v_cdc.vcfg.
// --ca adds a CA certificate to trust (cloud and broker), --resolve sends HOST to 127.0.0.1, --mqtt-port
// replaces the broker port 8883, the --lan-... options keep the local network side on loopback and
// --smart-link-port keeps the EZ smart link on loopback (its broadcast stream goes to 127.0.0.1:PORT, nothing
// else leaves the process): all for a local test world. Without --wifi-ssid the pairing step is left out.
// --ble on adds the BLE, beacon and firmware steps, on the SDK's Bluetooth backend (BlueZ on the system bus that
// DBUS_SYSTEM_BUS_ADDRESS names).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <vanyxsdk/account/smart_user.h>
#include <vanyxsdk/foundation/error.h>
#include <vanyxsdk/foundation/log.h>
#include <vanyxsdk/foundation/notification_center.h>
#include <vanyxsdk/foundation/sdk_paths.h>
#include <vanyxsdk/mqtt/channel/mqtt_channel.h>
#include <vanyxsdk/mqtt/channel/mqtt_channel_delegate.h>
#include <vanyxsdk/sdk/env_config.h>
#include <vanyxsdk/sdk/smart_sdk.h>
#include <vanyxsdk/startup/loopback_traffic.h>

#include "example_support.h"
#include "home_tour.h"

namespace {

using namespace vanyx::example;

struct Options {
  std::map<std::string, std::string> values;
  std::string get(const std::string& name, const std::string& fallback = {}) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// --from-env: the settings of the minimal host's environment (examples/minimal_host.cpp lists them), which
// `scripts/demo.sh --host` hands a host; options on the command line come on top.
void settingsFromEnvironment(Options& options) {
  const std::pair<const char*, const char*> settings[] = {
      {"VANYX_APP_KEY", "app-key"},          {"VANYX_RESOURCES", "resources"},
      {"VANYX_DATA", "data"},                {"VANYX_BUNDLE_ID", "bundle-id"},
      {"VANYX_CA_FILE", "ca"},               {"VANYX_MQTT_PORT", "mqtt-port"},
      {"VANYX_COUNTRY", "country"},          {"VANYX_EMAIL", "email"},
      {"VANYX_WIFI_SSID", "wifi-ssid"},      {"VANYX_LAN_DISCOVERY_PORT", "lan-discovery-port"},
      {"VANYX_LAN_ANNOUNCE_PORT", "lan-announce-port"}, {"VANYX_LAN_DEVICE_PORT", "lan-device-port"},
      {"VANYX_SMART_LINK_PORT", "smart-link-port"}};
  for (const auto& [variable, option] : settings) {
    if (const char* value = std::getenv(variable); value && *value) options.values[option] = value;
  }
  // VANYX_HOST_ADDRESS is "host=address"; the example sends the host to 127.0.0.1.
  if (const char* entry = std::getenv("VANYX_HOST_ADDRESS")) {
    const std::string text = entry;
    if (auto at = text.find('='); at != std::string::npos) options.values["resolve"] = text.substr(0, at);
  }
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--from-env") {
      settingsFromEnvironment(options);
      continue;
    }
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) return false;
    options.values[arg.substr(2)] = argv[++i];
  }
  return options.values.count("app-key") && options.values.count("resources") && options.values.count("email");
}

// Keeps the local network side and the EZ smart link on loopback for a local test world (one SDK call):
// the devices' broadcasts reach the given port, the app's announcement and the smart link's stream go to
// 127.0.0.1 only, devices are reached on their test port and no other datagram leaves the process.
void keepLocalTrafficOnLoopback(const Options& options) {
  auto port = [&](const char* name) {
    auto text = options.get(name);
    return static_cast<uint16_t>(text.empty() ? 0 : std::stoul(text));
  };
  vanyx::VanyxLoopbackTraffic ports;
  ports.lanDiscoveryPort = port("lan-discovery-port");
  ports.lanAnnouncementPort = port("lan-announce-port");
  ports.lanDevicePort = port("lan-device-port");
  ports.smartLinkPort = port("smart-link-port");
  vanyx::vanyxsdk_keepLocalTrafficOnLoopback(ports);
}

// The network a device is paired into: named on the command line, its password from the environment.
std::optional<WifiNetwork> wifiNetwork(const Options& options) {
  if (options.get("wifi-ssid").empty()) return std::nullopt;
  const char* password = std::getenv("VANYX_WIFI_PASSWORD");
  return WifiNetwork{options.get("wifi-ssid"), password ? password : ""};
}

// Tells when the cloud's MQTT session is up (the SDK starts it on its own after signing in).
class ConnectionWatcher : public vanyx::VanyxSmartMQTTChannelDelegate {
 public:
  void mqttChannelConnectState(vanyx::VanyxSmartMQTTChannel&, int state,
                               const std::optional<vanyx::VanyxError>& error) override {
    if (state == vanyx::MqttSessionStatusConnected) {
      std::call_once(connectedOnce_, [this] { connected_.set_value(); });
    } else if (error) {
      say("MQTT: state " + std::to_string(state) + ", " + describe(*error) + " (the SDK retries)");
    }
  }
  bool waitConnected() { return connected_.get_future().wait_for(kStepTimeout) == std::future_status::ready; }

 private:
  std::once_flag connectedOnce_;
  std::promise<void> connected_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: vanyx-example --app-key KEY --resources DIR --email ADDRESS [--country CODE] [--data DIR]\n"
                 "                     [--bundle-id ID] [--ca FILE] [--resolve HOST] [--mqtt-port PORT]\n"
                 "                     [--lan-discovery-port PORT --lan-announce-port PORT --lan-device-port PORT]\n"
                 "                     [--wifi-ssid NAME [--smart-link-port PORT]] [--ble on]\n"
                 "       vanyx-example --from-env [--ble on]   (the minimal host's VANYX_* settings)\n"
                 "       (app secret in VANYX_APP_SECRET, password in VANYX_PASSWORD, Wi-Fi password in\n"
                 "        VANYX_WIFI_PASSWORD)\n");
    return 2;
  }
  const char* secret = std::getenv("VANYX_APP_SECRET");
  const char* password = std::getenv("VANYX_PASSWORD");
  if (!secret || !*secret || !password || !*password) {
    std::fprintf(stderr, "VANYX_APP_SECRET and VANYX_PASSWORD must be set\n");
    return 2;
  }

  auto& sdk = vanyx::VanyxSmartSDK::sharedInstance();
  auto& channel = vanyx::VanyxSmartMQTTChannel::sharedInstance();
  if (auto ca = options.get("ca"); !ca.empty()) {
    sdk.setValue(vanyx::Value::array({ca}), vanyx::VanyxSmartSDK::kKeyTrustedCertificateFiles);
  }
  if (auto host = options.get("resolve"); !host.empty()) {
    sdk.setValue(vanyx::Value{{host, "127.0.0.1"}}, vanyx::VanyxSmartSDK::kKeyHostAddresses);
  }
  if (auto data = options.get("data"); !data.empty()) vanyx::VanyxSDKPaths::setDataDirectory(data);
  sdk.setHostResourceDirectory(options.get("resources"));
  sdk.setHostBundleId(options.get("bundle-id", "com.vanyx.example"));

  if (auto port = options.get("mqtt-port"); !port.empty()) {
    vanyx::VanyxEnvConfig::sharedInstance().setMqttPort(static_cast<uint16_t>(std::stoul(port)));
  }
  if (!options.get("lan-discovery-port").empty() || !options.get("smart-link-port").empty()) {
    keepLocalTrafficOnLoopback(options);
  }
  auto watcher = std::make_shared<ConnectionWatcher>();
  channel.addDelegate(watcher);

  // VANYX_EXAMPLE_DEBUG=1 shows the SDK's own log lines (secrets are redacted in them).
  if (const char* debug = std::getenv("VANYX_EXAMPLE_DEBUG"); debug && std::string(debug) == "1") {
    vanyx::VanyxLogSettings::setDebugMode(true);
  }
  say("starting the SDK");
  try {
    sdk.startWithAppKey(options.get("app-key"), secret);
  } catch (const std::exception& e) {
    say(std::string("the SDK did not start: ") + e.what());
    return 1;
  }
  say("SDK started (installation " + sdk.uuid() + ")");
  if (!options.get("resolve").empty() && options.get("lan-discovery-port").empty()) {
    // A local test world without LAN settings: the host forbids the LAN UDP servers, so nothing is announced
    // on this machine's networks.
    vanyx::NotificationCenter::defaultCenter().post("kNotificationCanInitUdpServer", nullptr,
                                                    vanyx::Value{{"kCanInitUdpServer", false}});
  }

  auto& user = vanyx::VanyxSmartUser::sharedInstance();
  if (user.isLogin()) {
    say("signed in from the stored session as " + user.uid());
  } else {
    auto failure = await("signing in as " + options.get("email"), [&](auto ok, auto fail) {
      user.loginByEmail(options.get("country", "49"), options.get("email"), password, ok, fail);
    });
    if (!failure.empty()) {
      say("sign-in failed: " + failure);
      return 1;
    }
    say("signed in as " + user.uid() + " (broker " + user.mbHost() + ":" + std::to_string(user.port()) + ")");
  }

  say("waiting for the cloud's MQTT connection");
  if (!watcher->waitConnected()) {
    say("the MQTT connection did not come up within 30 s");
    return 1;
  }
  say("MQTT connected to " + user.mbHost() + ":" + std::to_string(user.port()));

  const bool toured = tourFirstHome(wifiNetwork(options), options.get("ble") == "on");

  auto failure = await("signing out", [&](auto ok, auto fail) { user.loginOut(ok, fail); });
  if (!failure.empty()) {
    say("sign-out failed: " + failure);
    return 1;
  }
  say("signed out");
  say(toured ? "every step worked" : "some steps failed (see above)");
  // The sign-out's clean-up may still be running: the SDK stops its own work as the process exits.
  return toured ? 0 : 1;
}
