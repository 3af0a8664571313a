// DemoWorld: the small world the example app is shown against, all on loopback: the HTTPS test cloud with
// one demo user and the user's home (two rooms, two members, a tap-to-run scene on the cloud light, a message
// in the message centre), a second user who shares a lamp with the demo user, the TLS broker (mosquitto)
// that the user's domain record names, two lights online in the cloud (one reached over MQTT only, one also
// on the LAN at 127.0.0.2) that answer each DP command with a report, the cloud's DP publish over HTTPS that
// hands the DPs to the light it names over the light's MQTT session (and refuses those of a device it has
// no road to), a plug waiting for EZ pairing that listens for the smart link on
// a loopback port, a Security-generation BLE lamp waiting to be paired on the world's virtual radio (carried
// by a BlueZ stand-in on a D-Bus of the world's own) that reports each DP command back, a new firmware version
// for the lamp offered by the cloud (its image served over HTTPS on loopback), a SIG mesh light waiting to be
// provisioned into the home's mesh and a version 1 beacon switch waiting to be paired on the same radio, and
// the host resource
// directory a host app would ship (credential image and the custom region table pointing at the local peers).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace vanyx::testbed {

class DemoWorld {
 public:
  // The app the world's cloud knows. By default the world's own, with an image it makes; a host brings its
  // own app key, secret and bundle id and the image vanyx-credential-image made for them.
  struct App {
    std::string appKey;
    std::string appSecret;
    std::string bundleId;
    std::string image;  // path; empty: the world makes one
  };
  static App demoApp();

  // Starts every peer and writes the host resources below `directory`.
  explicit DemoWorld(const std::filesystem::path& directory, App app = demoApp());
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  // What the example needs to reach this world, as NAME=value settings: VANYX_DEMO_APP_KEY, VANYX_APP_SECRET
  // (for the world's own app only),
  // VANYX_DEMO_BUNDLE_ID, VANYX_DEMO_RESOURCES, VANYX_DEMO_CA, VANYX_DEMO_CLOUD_HOST, VANYX_DEMO_COUNTRY,
  // VANYX_DEMO_EMAIL, VANYX_DEMO_PASSWORD, VANYX_DEMO_MQTT_PORT, VANYX_DEMO_LAN_DISCOVERY_PORT,
  // VANYX_DEMO_LAN_DEVICE_PORT, VANYX_DEMO_LAN_ANNOUNCE_PORT, VANYX_DEMO_SMART_LINK_PORT (where the plug hears
  // the smart link's broadcast stream), VANYX_DEMO_WIFI_SSID and VANYX_DEMO_WIFI_PASSWORD (the network it
  // joins) and VANYX_DEMO_BLUEZ_BUS (the address of the bus whose org.bluez carries the virtual radio).
  const std::map<std::string, std::string>& settings() const { return settings_; }
  // Writes settings() as a file a shell can source (values single-quoted).
  void writeSettings(const std::filesystem::path& file) const;

  struct Peers;

 private:
  void startDevices(const std::string& devicePassword);

  std::unique_ptr<Peers> peers_;
  std::map<std::string, std::string> settings_;
};

}  // namespace vanyx::testbed
