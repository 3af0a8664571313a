#include "sdk/env_config.h"

#include "foundation/never_destroyed.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxEnvConfig::State {
  std::string appKey;
  std::string appSecret;
  VanyxEnv env = VanyxEnvRelease;
  Value table;
  std::string regionCode;
  UserDomainHook userDomainHook;
  uint16_t mqttPort = VanyxMqttConfig::kDefaultPort;
};

std::string_view vanyxsdk_envName(VanyxEnv env) {
  switch (env) {
    case VanyxEnvPreview:
      return "preview";
    case VanyxEnvDaily:
      return "daily";
    case VanyxEnvRelease:
      break;
  }
  return "release";
}

VanyxEnvConfig::VanyxEnvConfig() : state_(std::make_unique<State>()) {}

VanyxEnvConfig& VanyxEnvConfig::sharedInstance() {
  static NeverDestroyed<VanyxEnvConfig> instance;
  return *instance;
}

std::string VanyxEnvConfig::appKey() const {
  std::lock_guard lock(mutex_);
  return state_->appKey;
}

std::string VanyxEnvConfig::appSecret() const {
  std::lock_guard lock(mutex_);
  return state_->appSecret;
}

void VanyxEnvConfig::setAppKey(std::string key, std::string secret) {
  std::lock_guard lock(mutex_);
  state_->appKey = std::move(key);
  state_->appSecret = std::move(secret);
}

VanyxEnv VanyxEnvConfig::env() const {
  std::lock_guard lock(mutex_);
  return state_->env;
}

void VanyxEnvConfig::setEnv(VanyxEnv env) {
  std::lock_guard lock(mutex_);
  state_->env = env;
}

Value VanyxEnvConfig::regionTable() const {
  std::lock_guard lock(mutex_);
  return state_->table;
}

void VanyxEnvConfig::setRegionTable(Value table) {
  std::lock_guard lock(mutex_);
  state_->table = std::move(table);
}

namespace {

// The table's section for the environment; a table without it serves the environment from "release".
const Value* envSection(const Value& table, VanyxEnv env) {
  if (!table.is_object()) return nullptr;
  for (auto name : {vanyxsdk_envName(env), vanyxsdk_envName(VanyxEnvRelease)}) {
    auto it = table.find(name);
    if (it != table.end() && it->is_object()) return &*it;
  }
  return nullptr;
}

std::string regionCodeIn(const Value* section, const std::string& chosen) {
  if (!chosen.empty() || !section) return chosen;
  auto it = section->find("defaultRegion");
  return it != section->end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string VanyxEnvConfig::regionCode() const {
  std::lock_guard lock(mutex_);
  return regionCodeIn(envSection(state_->table, state_->env), state_->regionCode);
}

void VanyxEnvConfig::setRegionCode(std::string code) {
  std::lock_guard lock(mutex_);
  state_->regionCode = std::move(code);
}

VanyxSmartDomainConfigurable VanyxEnvConfig::regionDomain() const {
  std::lock_guard lock(mutex_);
  const Value* section = envSection(state_->table, state_->env);
  std::string code = regionCodeIn(section, state_->regionCode);
  if (!section || code.empty()) return {};
  auto regions = section->find("regions");
  if (regions == section->end() || !regions->is_object()) return {};
  auto record = regions->find(code);
  if (record == regions->end()) return {};
  auto domain = VanyxSmartDomainConfigurable::fromJson(*record);
  if (domain.regionCode.empty()) domain.regionCode = code;
  return domain;
}

std::optional<VanyxSmartDomainConfigurable> VanyxEnvConfig::userDomain() const {
  UserDomainHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = state_->userDomainHook;
  }
  // Called outside the lock: the account subsystem may read this object while answering.
  if (!hook) return std::nullopt;
  Value record = hook();
  if (!record.is_object() || record.empty()) return std::nullopt;
  return VanyxSmartDomainConfigurable::fromJson(record);
}

VanyxSmartDomainConfigurable VanyxEnvConfig::domain() const {
  if (auto user = userDomain()) return *user;
  return regionDomain();
}

void VanyxEnvConfig::setUserDomainHook(UserDomainHook hook) {
  std::lock_guard lock(mutex_);
  state_->userDomainHook = std::move(hook);
}

VanyxMqttConfig VanyxEnvConfig::mqttConfig() const {
  auto user = userDomain();
  VanyxMqttConfig config;
  config.mbHost = VanyxMqttConfig::hostFrom(user ? &*user : nullptr, regionDomain());
  std::lock_guard lock(mutex_);
  config.port = state_->mqttPort;
  return config;
}

void VanyxEnvConfig::setMqttPort(uint16_t port) {
  std::lock_guard lock(mutex_);
  state_->mqttPort = port;
}

void VanyxEnvConfig::reset() {
  std::lock_guard lock(mutex_);
  *state_ = State{};
}

}  // namespace vanyx
