// VanyxSmartSDK: the app's entry into the SDK. The app starts it once with its app key and secret; the rest
// of the SDK reads the app's credentials, installation id, location, environment and settings from it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/never_destroyed.h"
#include "sdk/bundle_id.h"
#include "sdk/domain_configurable.h"
#include "sdk/env_config.h"

namespace vanyx {

// Raised by startWithAppKey when the SDK cannot run at all (no credential image, or one the signing core
// refuses: the app was packaged wrongly, domain kVanyxSmartCoreErrorDomain; or a data directory that cannot
// be made or locked or that another process holds, which the message names: VanyxErrorCodeDataDirectoryRefused
// of kVanyxErrorDomain). error() says which, as docs/errors.md lists them.
class VanyxSmartSDKException : public std::runtime_error {
 public:
  explicit VanyxSmartSDKException(VanyxError error) : std::runtime_error(describe(error)), error_(std::move(error)) {}
  static constexpr std::string_view kName = "VanyxSmartSDKException";
  const VanyxError& error() const { return error_; }

 private:
  // Appended piece by piece: GCC 12 misreads the bounds of a chain of temporaries here at -O2.
  static std::string describe(const VanyxError& error) {
    std::string text(kName);
    text += ": ";
    text += error.message;
    return text;
  }
  VanyxError error_;
};

// The app's handler of SDK-wide events; called on the main queue.
class VanyxSmartSDKEventHandler {
 public:
  virtual ~VanyxSmartSDKEventHandler() = default;
  // Start-up has loaded the configuration.
  virtual void didLoadFinish() {}
  // The cloud reported the signed-in session invalid.
  virtual void didReceivedSessionInvalidEvent() {}
};

class VanyxSmartSDK {
 public:
  static constexpr std::string_view kSDKVersion = "5.6.2";
  static constexpr std::string_view kDeviceCoreVersion = "5.12.1";
  // Setting keys of the entry object's extra parameters.
  static constexpr std::string_view kKeyHomeSDK = "homeSDK";
  static constexpr std::string_view kKeyDeviceCoreVersion = "deviceCoreVersion";
  static constexpr std::string_view kKeyConfigPath = "configPath";
  // Reaching the host's own cloud (a private or local one), for the cloud API and the broker alike:
  // an array of PEM files whose CA certificates are trusted besides the system trust store (verification
  // always stays on), and an object mapping host names to the IP address to connect to instead of asking
  // DNS (like hosts-file entries). Set them before signing in.
  static constexpr std::string_view kKeyTrustedCertificateFiles = "trustedCertificateFiles";
  static constexpr std::string_view kKeyHostAddresses = "hostAddresses";
  // Settings-store keys.
  static constexpr std::string_view kInstallationIdKey = "VanyxSmartSDKInstallationId";
  static constexpr std::string_view kTimeOffsetKey = "VanyxTimeOffset";

  static VanyxSmartSDK& sharedInstance();

  // Starts the SDK: installation id, credential image, bundle id, signing core, environment, region table,
  // didLoadFinish, server time. Makes no connection. Takes the data directory for this process first
  // (VanyxSDKPaths::heldDataDirectory). Throws VanyxSmartSDKException when the data directory cannot be held
  // (another process holds it: nothing there is touched) or the credential image is missing or refused.
  // Call it once, before anything else of the SDK.
  void startWithAppKey(const std::string& appKey, const std::string& secretKey);
  bool isStarted() const;

  std::string appKey() const;
  std::string secretKey() const;
  // The installation identifier, created and stored on first use; stable across restarts.
  std::string uuid() const;
  // The bundle identifier settled at start-up (empty before).
  std::string bundleId() const;

  // The host's own identifier and kind; read at start-up (a host setting on this platform).
  void setHostBundleId(std::string mainBundleId, VanyxHostKind kind = VanyxHostKind::HostApp);
  // The host's resource directory (its "VanyxSmartCryption" image and optional custom files).
  void setHostResourceDirectory(std::string dir);

  // The phone location the app set, degrees; 0 when unknown.
  double latitude() const;
  double longitude() const;
  void setLatitude(double latitude);
  void setLongitude(double longitude);

  VanyxEnv env() const;
  void setEnv(VanyxEnv env);
  bool debugMode() const;
  void setDebugMode(bool debugMode);
  std::string appLanguage() const;
  void setAppLanguage(std::string language);
  std::string channel() const;
  void setChannel(std::string channel);

  // The hosts in use: the signed-in user's record, else the region's.
  VanyxSmartDomainConfigurable domain() const;

  // The extra parameters: settings the app and the subsystems store under text keys. A null value removes
  // the key; valueForKey answers null for a key never set.
  void setValue(const nlohmann::json& value, std::string_view key);
  nlohmann::json valueForKey(std::string_view key) const;
  nlohmann::json extraParams() const;

  // Broker settings (VanyxMqttConfig of the environment).
  std::string mbHost() const;
  uint16_t port() const;
  bool useSSL() const;
  bool useQUIC() const;

  void setEventHandler(std::weak_ptr<VanyxSmartSDKEventHandler> handler);
  std::shared_ptr<VanyxSmartSDKEventHandler> eventHandler() const;
  // The cloud reported the signed-in session invalid (the cloud layer calls it): runs the subsystems' session
  // hooks on the calling thread, then tells the event handler on the main queue.
  void notifySessionInvalid();

  // Hooks that subsystems install once, from their register...() call; they survive resetForTesting.
  // A start-up hook runs after the region table is loaded and the request layer configured, before
  // didLoadFinish (the account layer resumes a stored session there).
  using Hook = std::function<void()>;
  void addStartUpHook(Hook hook);
  // A session hook runs when the cloud reports the signed-in session invalid, before the event handler.
  void addSessionInvalidHook(Hook hook);

  // Hands the hosts in use, the installation id, the language and the device core version to the cloud
  // request layer. Start-up calls it; the account subsystem calls it again when the user's hosts change.
  void refreshCloudEnvironment();

  // Fetches the server time and stores the clock offset; start-up calls it last. The default asks the cloud
  // API "vanyx.p.time.get" (version "1.0", answer {"time": seconds since 1970}) and stores the server time
  // minus the device time, in seconds, under the setting "VanyxTimeOffset". Setting an empty function
  // restores the default.
  using ServerTimeSync = std::function<void()>;
  void setServerTimeSync(ServerTimeSync sync);
  // The default sync, callable on its own (also after start-up). `done` (optional) runs on the main queue
  // once the answer is handled, with whether an offset was stored.
  static void syncServerTime(std::function<void(bool stored)> done = {});

  // Back to the state before start-up (tests).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSmartSDK>;
  VanyxSmartSDK();
  std::string ensureInstallationId() const;

  struct State;
  struct Hooks;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
  std::unique_ptr<Hooks> hooks_;  // kept by resetForTesting: installed once per process
};

}  // namespace vanyx
