#include "sdk/smart_sdk.h"

#include <atomic>
#include <vector>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_core_errors.h"
#include "cloud_api/smart_request.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/process_exit.h"
#include "foundation/random.h"
#include "foundation/redact.h"
#include "foundation/sdk_paths.h"
#include "foundation/time_util.h"
#include "foundation/user_default.h"
#include "foundation/value.h"
#include "foundation/value_convert.h"
#include "sdk/config_loader.h"
#include "sdk/module_registry.h"
#include "sdk/network_settings.h"
#include "sdk/resource_locator.h"

namespace vanyx {
namespace {
constexpr std::string_view kServerTimeApi = "vanyx.p.time.get";
constexpr std::string_view kServerTimeApiVersion = "1.0";

// An installation id ends up in MQTT client ids, topics and file names: only letters, digits and '-'.
bool isUsableInstallationId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

struct VanyxSmartSDK::State {
  State() { extraParams[std::string(kKeyDeviceCoreVersion)] = kDeviceCoreVersion; }

  bool started = false;
  std::string bundleId;
  std::string mainBundleId;
  VanyxHostKind hostKind = VanyxHostKind::HostApp;
  double latitude = 0;
  double longitude = 0;
  bool debugMode = false;
  std::string appLanguage;
  std::string channel;
  // The device core's version is a common request parameter; it is known before any subsystem loads.
  Value extraParams = Value::object();
  std::weak_ptr<VanyxSmartSDKEventHandler> eventHandler;
  ServerTimeSync serverTimeSync;
};

struct VanyxSmartSDK::Hooks {
  std::vector<Hook> startUp;
  std::vector<Hook> sessionInvalid;
};

VanyxSmartSDK::VanyxSmartSDK() : state_(std::make_unique<State>()), hooks_(std::make_unique<Hooks>()) {}

VanyxSmartSDK& VanyxSmartSDK::sharedInstance() {
  static NeverDestroyed<VanyxSmartSDK> instance;
  return *instance;
}

std::string VanyxSmartSDK::ensureInstallationId() const {
  // Serialised so that two first readers cannot store two different ids.
  static std::mutex creation;
  std::lock_guard lock(creation);
  Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault(kInstallationIdKey);
  if (stored.is_string() && isUsableInstallationId(stored.get<std::string>())) return stored.get<std::string>();
  std::string id = vanyxsdk_hexString(vanyxsdk_randomBytes(16));
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(id, kInstallationIdKey);
  return id;
}

void VanyxSmartSDK::startWithAppKey(const std::string& appKey, const std::string& secretKey) {
  // Before anything is read or written there: a data directory that another process holds is left whole.
  VanyxError held;
  if (!VanyxSDKPaths::heldDataDirectory(&held)) {
    VANYX_LOGE(kVanyxSmartSDKLogModule, "{}", held.message);
    throw VanyxSmartSDKException(held);
  }
  // The host's main thread starts the SDK; when it leaves the process, the SDK's workers stop first.
  vanyxsdk_armProcessExit();
  vanyxsdk_registerAllModules();
  ensureInstallationId();

  auto& env = VanyxEnvConfig::sharedInstance();
  Value configPath = valueForKey(kKeyConfigPath);
  std::string image =
      vanyxsdk_credentialImagePath(env.env(), configPath.is_string() ? configPath.get<std::string>() : std::string());
  if (image.empty()) {
    VANYX_LOGE(kVanyxSmartSDKLogModule, "credential image not found");
    throw VanyxSmartSDKException(VanyxError(std::string(kVanyxSmartCoreErrorDomain), VanyxSmartCoreErrorImageUnreadable,
                                            "the credential image is missing"));
  }

  std::string mainBundleId;
  VanyxHostKind kind;
  ServerTimeSync customTimeSync;
  {
    std::lock_guard lock(mutex_);
    mainBundleId = state_->mainBundleId;
    kind = state_->hostKind;
    customTimeSync = state_->serverTimeSync;
  }
  std::string bundleId = vanyxsdk_resolveBundleId(mainBundleId, kind, vanyxsdk_hostResourceDirectory(), appKey);

  if (auto error = VanyxSmartCore::startWithAppKey(appKey, secretKey, bundleId, image)) {
    VANYX_LOGE(kVanyxSmartSDKLogModule, "the signing core refused the credential image {}: {}", image, error->message);
    VanyxError refused = *error;
    refused.message = "the credential image is not valid for this app (" + error->message + ")";
    throw VanyxSmartSDKException(std::move(refused));
  }
  env.setAppKey(appKey, secretKey);
  {
    std::lock_guard lock(mutex_);
    state_->bundleId = bundleId;
    state_->started = true;
  }
  VANYX_LOGI(kVanyxSmartSDKLogModule, "starting with app key {} (secret {}), bundle id {}", appKey, vanyxsdk_redactSecret(secretKey), bundleId);

  VanyxConfigLoader::loadConfig();
  VanyxCloudEnvironment::shared().setSessionInvalidHook(
      [](const VanyxError&) { VanyxSmartSDK::sharedInstance().notifySessionInvalid(); });
  refreshCloudEnvironment();

  std::vector<Hook> startUpHooks;
  {
    std::lock_guard lock(mutex_);
    startUpHooks = hooks_->startUp;
  }
  for (const auto& hook : startUpHooks) hook();

  if (auto handler = eventHandler()) {
    vanyxsdk_dispatch_async_on_main_thread([handler] { handler->didLoadFinish(); });
  }
  if (customTimeSync) {
    customTimeSync();
  } else {
    VanyxSmartSDK::syncServerTime();
  }
  setValue(std::string(kSDKVersion), kKeyHomeSDK);
}

void VanyxSmartSDK::syncServerTime(std::function<void(bool stored)> done) {
  // The offset is taken against the middle of the round trip, the best guess of when the cloud read its clock.
  // The round trip is timed on the monotonic clock: a wall clock stepped while the call is out (a time sync,
  // the user setting the clock) would otherwise move the offset by half the step, and every later call
  // would be stamped that far off.
  const MonoTime sentAt = Clock::monotonicNow();
  VanyxSmartRequest request;  // the call runs to its end after the object is gone
  request.requestWithApiName(
      kServerTimeApi, nullptr, kServerTimeApiVersion,
      [sentAt, done](const Value& result) {
        const Value* time = result.is_object() && result.contains("time") ? &result["time"] : nullptr;
        const double serverSeconds = time && time->is_number() ? vanyxsdk_toDouble(*time) : 0;
        if (serverSeconds <= 0) {
          VANYX_LOGW(kVanyxSmartSDKLogModule, "server time answer without a usable time; clock offset kept");
          if (done) done(false);
          return;
        }
        const double roundTrip = std::chrono::duration<double>(Clock::monotonicNow() - sentAt).count();
        const double offset = serverSeconds - (Clock::wallSecondsSince1970() - roundTrip / 2);
        VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(offset), kVanyxTimeOffsetKey);
        VANYX_LOGI(kVanyxSmartSDKLogModule, "server clock offset {:.3f} s", offset);
        if (done) done(true);
      },
      [done](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartSDKLogModule, "server time not fetched ({} {}); clock offset kept", error.code, error.message);
        if (done) done(false);
      });
}

bool VanyxSmartSDK::isStarted() const {
  std::lock_guard lock(mutex_);
  return state_->started;
}

std::string VanyxSmartSDK::appKey() const { return VanyxEnvConfig::sharedInstance().appKey(); }
std::string VanyxSmartSDK::secretKey() const { return VanyxEnvConfig::sharedInstance().appSecret(); }
std::string VanyxSmartSDK::uuid() const { return ensureInstallationId(); }

std::string VanyxSmartSDK::bundleId() const {
  std::lock_guard lock(mutex_);
  return state_->bundleId;
}

void VanyxSmartSDK::setHostBundleId(std::string mainBundleId, VanyxHostKind kind) {
  std::lock_guard lock(mutex_);
  state_->mainBundleId = std::move(mainBundleId);
  state_->hostKind = kind;
}

void VanyxSmartSDK::setHostResourceDirectory(std::string dir) { vanyxsdk_setHostResourceDirectory(std::move(dir)); }

double VanyxSmartSDK::latitude() const {
  std::lock_guard lock(mutex_);
  return state_->latitude;
}

double VanyxSmartSDK::longitude() const {
  std::lock_guard lock(mutex_);
  return state_->longitude;
}

void VanyxSmartSDK::setLatitude(double latitude) {
  std::lock_guard lock(mutex_);
  state_->latitude = latitude;
}

void VanyxSmartSDK::setLongitude(double longitude) {
  std::lock_guard lock(mutex_);
  state_->longitude = longitude;
}

VanyxEnv VanyxSmartSDK::env() const { return VanyxEnvConfig::sharedInstance().env(); }
void VanyxSmartSDK::setEnv(VanyxEnv env) { VanyxEnvConfig::sharedInstance().setEnv(env); }

bool VanyxSmartSDK::debugMode() const {
  std::lock_guard lock(mutex_);
  return state_->debugMode;
}

void VanyxSmartSDK::setDebugMode(bool debugMode) {
  {
    std::lock_guard lock(mutex_);
    state_->debugMode = debugMode;
  }
  // Debug mode prints every log entry to standard error.
  VanyxLogSettings::setDebugMode(debugMode);
}

std::string VanyxSmartSDK::appLanguage() const {
  std::lock_guard lock(mutex_);
  return state_->appLanguage;
}

void VanyxSmartSDK::setAppLanguage(std::string language) {
  {
    std::lock_guard lock(mutex_);
    state_->appLanguage = language;
  }
  if (!language.empty()) VanyxCloudEnvironment::shared().setLanguage(std::move(language));
}

std::string VanyxSmartSDK::channel() const {
  std::lock_guard lock(mutex_);
  return state_->channel;
}

void VanyxSmartSDK::setChannel(std::string channel) {
  std::lock_guard lock(mutex_);
  state_->channel = std::move(channel);
}

VanyxSmartDomainConfigurable VanyxSmartSDK::domain() const { return VanyxEnvConfig::sharedInstance().domain(); }

void VanyxSmartSDK::setValue(const Value& value, std::string_view key) {
  {
    std::lock_guard lock(mutex_);
    if (value.is_null()) {
      state_->extraParams.erase(std::string(key));
    } else {
      state_->extraParams[std::string(key)] = value;
    }
  }
  vanyxsdk_applyNetworkSetting(key, value);
}

Value VanyxSmartSDK::valueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = state_->extraParams.find(key);
  return it == state_->extraParams.end() ? Value() : *it;
}

Value VanyxSmartSDK::extraParams() const {
  std::lock_guard lock(mutex_);
  return state_->extraParams;
}

std::string VanyxSmartSDK::mbHost() const { return VanyxEnvConfig::sharedInstance().mqttConfig().mbHost; }
uint16_t VanyxSmartSDK::port() const { return VanyxEnvConfig::sharedInstance().mqttConfig().port; }
bool VanyxSmartSDK::useSSL() const { return VanyxEnvConfig::sharedInstance().mqttConfig().useSSL; }
bool VanyxSmartSDK::useQUIC() const { return VanyxEnvConfig::sharedInstance().mqttConfig().useQUIC; }

void VanyxSmartSDK::setEventHandler(std::weak_ptr<VanyxSmartSDKEventHandler> handler) {
  std::lock_guard lock(mutex_);
  state_->eventHandler = std::move(handler);
}

std::shared_ptr<VanyxSmartSDKEventHandler> VanyxSmartSDK::eventHandler() const {
  std::lock_guard lock(mutex_);
  return state_->eventHandler.lock();
}

void VanyxSmartSDK::addStartUpHook(Hook hook) {
  std::lock_guard lock(mutex_);
  hooks_->startUp.push_back(std::move(hook));
}

void VanyxSmartSDK::addSessionInvalidHook(Hook hook) {
  std::lock_guard lock(mutex_);
  hooks_->sessionInvalid.push_back(std::move(hook));
}

void VanyxSmartSDK::notifySessionInvalid() {
  std::vector<Hook> hooks;
  {
    std::lock_guard lock(mutex_);
    hooks = hooks_->sessionInvalid;
  }
  for (const auto& hook : hooks) hook();
  if (auto handler = eventHandler()) {
    vanyxsdk_dispatch_async_on_main_thread([handler] { handler->didReceivedSessionInvalidEvent(); });
  }
}

void VanyxSmartSDK::refreshCloudEnvironment() {
  auto& cloud = VanyxCloudEnvironment::shared();
  auto hosts = domain();
  cloud.setApiHost(hosts.apiHost());
  cloud.setHttpDnsHost(hosts.httpDnsHost());
  cloud.setInstallationId(uuid());
  if (auto language = appLanguage(); !language.empty()) cloud.setLanguage(language);
  Value coreVersion = valueForKey(kKeyDeviceCoreVersion);
  cloud.setDeviceCoreVersion(coreVersion.is_string() ? coreVersion.get<std::string>() : std::string());
}

void VanyxSmartSDK::setServerTimeSync(ServerTimeSync sync) {
  std::lock_guard lock(mutex_);
  state_->serverTimeSync = std::move(sync);
}

void VanyxSmartSDK::resetForTesting() {
  {
    std::lock_guard lock(mutex_);
    *state_ = State{};
  }
  VanyxEnvConfig::sharedInstance().reset();
  vanyxsdk_setHostResourceDirectory({});
}

}  // namespace vanyx
