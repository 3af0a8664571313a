// SdkFixture: the SDK as an integration test starts it: every singleton fresh, a temporary data directory,
// a running HTTPS test cloud that the SDK trusts, and a temporary host resource directory holding the
// credential image the cloud accepts and a region table whose every region points at that cloud. Construct
// one per test (as a member of the test's fixture class); `startSdk()` then gives a started SDK with a
// working cloud.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "testbed/cloud/test_cloud.h"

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

// Polls `condition` every few milliseconds until it holds or `limit` passes; answers its last value. For
// waiting on real peers (the cloud, a broker), never for time-outs of the SDK's own (those use ManualClock).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

class SdkFixture {
 public:
  static constexpr std::string_view kAppKey = "testbedappkey00000001";
  static constexpr std::string_view kAppSecret = "testbedappsecret0000000000000001";
  static constexpr std::string_view kBundleId = "com.vanyx.testbed.app";
  static constexpr std::string_view kRegion = "EU";
  // The cloud's host name; the SDK's HTTP session maps it to 127.0.0.1 and trusts the test CA for it.
  static constexpr std::string_view kCloudHost = "api.test.vanyx.example";
  // The broker host of the default region table (nothing listens there unless a test starts a broker).
  static constexpr std::string_view kDefaultMqttHost = "127.0.0.1";

  // Resets every singleton, starts the test cloud, points the data directory and the host resource directory
  // at fresh temporary folders, sets the host's bundle id and installs the cloud's credential image and a
  // region table pointing at the cloud.
  SdkFixture();
  // Resets every singleton again so the next test in the process starts clean.
  ~SdkFixture();

  // What a new process of the same installation sees: every singleton reset, the same directories and host
  // settings (the files written so far stay).
  void simulateRestart() const;

  const std::filesystem::path& dataDir() const { return data_.path(); }
  // The keychain's folder (VanyxSDKPaths::keyDirectory), apart from the data directory; a test that points
  // the SDK at another key directory gets this one back at the next restart.
  const std::filesystem::path& keyDir() const { return keys_.path(); }
  const std::filesystem::path& hostResourceDir() const { return resources_.path(); }

  // The running test cloud (app key, secret and bundle id are the fixture's).
  TestCloud& cloud() const { return *cloud_; }
  // "https://api.test.vanyx.example:<port>".
  std::string cloudApiUrl() const;

  // A region table of one region (kRegion) in every environment, whose API host is `apiUrl`
  // ("https://127.0.0.1:port") and whose brokers are `mqttHost`.
  static nlohmann::json regionTable(const std::string& apiUrl, const std::string& mqttHost);
  // Writes `table` as the host's encrypted custom region file for the fixture's app key and secret.
  void installRegionTable(const nlohmann::json& table) const;
  // Removes the host's custom region file (the SDK then loads its built-in table).
  void removeRegionTable() const;
  // Points every region at `apiUrl` and `mqttHost` (and the broker port at `mqttPort`).
  void pointRegionsAt(const std::string& apiUrl, const std::string& mqttHost, uint16_t mqttPort = 8883) const;
  // Points every region's brokers at `mqttHost`:`mqttPort`, the API staying on the test cloud.
  void pointBrokerAt(const std::string& mqttHost, uint16_t mqttPort) const;

  // A valid credential image for the fixture's app key, secret and bundle id (or the ones given), with a
  // fresh image secret: the SDK starts with it, but the test cloud refuses its signatures.
  static std::string credentialImage(std::string_view appKey = kAppKey, std::string_view appSecret = kAppSecret,
                                     std::string_view bundleId = kBundleId);
  // Writes the test cloud's credential image as the host's "v_s.bmp" (or "v_s_daily.bmp").
  void installCredentialImage(bool daily = false) const;
  // Writes `bytes` as the host's credential image.
  void installCredentialImageBytes(const std::string& bytes, bool daily = false) const;
  // Removes the host's credential images.
  void removeCredentialImages() const;

  // Starts the SDK with the fixture's app key and secret.
  void startSdk() const;

 private:
  void applyHostSettings() const;

  TempDir data_;
  TempDir keys_;
  TempDir resources_;
  std::unique_ptr<TestCloud> cloud_;
  mutable uint16_t mqttPort_ = 8883;  // re-applied after a simulated restart
};

}  // namespace vanyx::testbed
