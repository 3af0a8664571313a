// The environment the SDK runs in: app credentials, release/preview/daily, the region table and the region
// in use, and the broker settings derived from them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/never_destroyed.h"
#include "sdk/domain_configurable.h"
#include "sdk/mqtt_config.h"

namespace vanyx {

enum VanyxEnv : int {
  VanyxEnvRelease = 0,
  VanyxEnvPreview = 1,
  VanyxEnvDaily = 2,
};

// "release", "preview", "daily": the section of the region table that serves the environment.
std::string_view vanyxsdk_envName(VanyxEnv env);

class VanyxEnvConfig {
 public:
  // Answers the signed-in user's domain record, or null when nobody is signed in. The account subsystem
  // installs it; the default answers null.
  using UserDomainHook = std::function<nlohmann::json()>;

  static VanyxEnvConfig& sharedInstance();

  std::string appKey() const;
  std::string appSecret() const;
  void setAppKey(std::string key, std::string secret);

  VanyxEnv env() const;
  void setEnv(VanyxEnv env);

  // The region table as loaded by VanyxConfigLoader (null before loading).
  nlohmann::json regionTable() const;
  void setRegionTable(nlohmann::json table);

  // The region in use: the one set, else the table's default for the environment.
  std::string regionCode() const;
  void setRegionCode(std::string code);

  // The hosts of the region in use (empty when the table does not know it).
  VanyxSmartDomainConfigurable regionDomain() const;
  // The signed-in user's hosts when the hook answers a record, else the region's.
  VanyxSmartDomainConfigurable domain() const;

  void setUserDomainHook(UserDomainHook hook);

  // Broker settings: host from the user's or region's record; port, TLS and QUIC as set (defaults 8883, on,
  // 443, on).
  VanyxMqttConfig mqttConfig() const;
  void setMqttPort(uint16_t port);

  // Back to the state before start-up.
  void reset();

 private:
  friend class NeverDestroyed<VanyxEnvConfig>;
  VanyxEnvConfig();
  std::optional<VanyxSmartDomainConfigurable> userDomain() const;

  struct State;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace vanyx
