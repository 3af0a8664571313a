// SdkFixture: the SDK as an integration test starts it: every singleton fresh, a temporary data directory,
// a temporary host resource directory with a credential image, and a region table that sends every region
// to the local test peers. Construct one per test (as a member of the test's fixture class).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vanyx::testbed {

// A directory below the system's temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vanyx");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class SdkFixture {
 public:
  static constexpr std::string_view kAppKey = "testbedappkey00000001";
  static constexpr std::string_view kAppSecret = "testbedappsecret0000000000000001";
  static constexpr std::string_view kBundleId = "com.vanyx.testbed.app";
  static constexpr std::string_view kRegion = "EU";

  // Resets every singleton, points the data directory and the host resource directory at fresh temporary
  // folders and sets the host's bundle id.
  SdkFixture();
  // Resets every singleton again so the next test in the process starts clean.
  ~SdkFixture();

  // What a new process of the same installation sees: every singleton reset, the same directories and host
  // settings (the files written so far stay).
  void simulateRestart() const;

  const std::filesystem::path& dataDir() const { return data_.path(); }
  const std::filesystem::path& hostResourceDir() const { return resources_.path(); }

  // A region table of one region (kRegion) in every environment, whose API host is `apiUrl`
  // ("https://127.0.0.1:port") and whose brokers are `mqttHost`.
  static nlohmann::json regionTable(const std::string& apiUrl, const std::string& mqttHost);
  // Writes `table` as the host's encrypted custom region file for the fixture's app key and secret.
  void installRegionTable(const nlohmann::json& table) const;
  // Points every region at `apiUrl` and `mqttHost` (and the broker port at `mqttPort`).
  void pointRegionsAt(const std::string& apiUrl, const std::string& mqttHost, uint16_t mqttPort = 8883) const;

  // A valid credential image for the fixture's app key, secret and bundle id (or the ones given).
  static std::string credentialImage(std::string_view appKey = kAppKey, std::string_view appSecret = kAppSecret,
                                     std::string_view bundleId = kBundleId);
  // Writes a valid credential image as the host's "v_s.bmp" (or "v_s_daily.bmp").
  void installCredentialImage(bool daily = false) const;
  // Writes `bytes` as the host's credential image.
  void installCredentialImageBytes(const std::string& bytes, bool daily = false) const;

  // Starts the SDK with the fixture's app key and secret.
  void startSdk() const;

 private:
  void applyHostSettings() const;

  TempDir data_;
  TempDir resources_;
  mutable uint16_t mqttPort_ = 8883;  // re-applied after a simulated restart
};

}  // namespace vanyx::testbed
