// DemoWorld: the small world the example app is shown against, all on loopback: the HTTPS test cloud with
// one demo user, the TLS broker (mosquitto) that the user's domain record names, and the host resource
// directory a host app would ship (credential image and the custom region table pointing at the local peers).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace vanyx::testbed {

class DemoWorld {
 public:
  // Starts every peer and writes the host resources below `directory`.
  explicit DemoWorld(const std::filesystem::path& directory);
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  // What the example needs to reach this world, as NAME=value settings: VANYX_DEMO_APP_KEY, VANYX_APP_SECRET,
  // VANYX_DEMO_BUNDLE_ID, VANYX_DEMO_RESOURCES, VANYX_DEMO_CA, VANYX_DEMO_CLOUD_HOST, VANYX_DEMO_COUNTRY,
  // VANYX_DEMO_EMAIL, VANYX_DEMO_PASSWORD, VANYX_DEMO_MQTT_PORT.
  const std::map<std::string, std::string>& settings() const { return settings_; }
  // Writes settings() as a file a shell can source (values single-quoted).
  void writeSettings(const std::filesystem::path& file) const;

  struct Peers;

 private:
  std::unique_ptr<Peers> peers_;
  std::map<std::string, std::string> settings_;
};

}  // namespace vanyx::testbed
