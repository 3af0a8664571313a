#include "mqtt/channel/mqtt_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "foundation/never_destroyed.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_httpdns.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/hmac.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/codec/core_mq_model.h"
#include "platform/system/host_app.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

struct Hooks {
  std::mutex mutex;
  VanyxSmartMQTTConfig::DelegateProvider messageService;
  VanyxSmartMQTTConfig::CorrectDeviceRequest correctDevice;
};

Hooks& hooks() {
  static NeverDestroyed<Hooks> instance;
  return *instance;
}

bool sdkFlag(std::string_view key) { return vanyxsdk_toBool(VanyxSmartSDK::sharedInstance().valueForKey(key)); }

// Checks `fields` in order; logs the message of the first empty one.
bool allPresent(std::initializer_list<std::pair<const std::string*, const char*>> fields) {
  for (const auto& [value, message] : fields) {
    if (value->empty()) {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "{}", message);
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<VanyxSmartMQTTConfig> VanyxSmartMQTTConfig::shared() {
  static const NeverDestroyed<std::shared_ptr<VanyxSmartMQTTConfig>> instance(std::make_shared<VanyxSmartMQTTConfig>());
  return *instance;
}

void VanyxSmartMQTTConfig::setMessageServiceProvider(DelegateProvider provider) {
  std::lock_guard lock(hooks().mutex);
  hooks().messageService = std::move(provider);
}

void VanyxSmartMQTTConfig::setCorrectDeviceRequest(CorrectDeviceRequest request) {
  std::lock_guard lock(hooks().mutex);
  hooks().correctDevice = std::move(request);
}

void VanyxSmartMQTTConfig::setMqttConfigTransfer(std::weak_ptr<VanyxSmartMQTTConfigTransferProtocol> transfer) {
  std::lock_guard lock(mutex_);
  transfer_ = std::move(transfer);
}

void VanyxSmartMQTTConfig::setLegacyClientIdSalt(std::string salt) {
  std::lock_guard lock(mutex_);
  salt_ = std::move(salt);
}

std::optional<VanyxSmartMQTTConfiguration> VanyxSmartMQTTConfig::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void VanyxSmartMQTTConfig::resetForTesting() {
  std::lock_guard lock(mutex_);
  transfer_.reset();
  configuration_.reset();
  salt_ = kVanyxMQTTLegacyClientIdSalt;
  ++epoch_;
}

void VanyxSmartMQTTConfig::connect() {
  uint64_t epoch;
  {
    std::lock_guard lock(mutex_);
    epoch = epoch_;
  }
  auto self = shared_from_this();
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.internalQueue()->async([self, epoch] {
    auto model = self->generateConfigModel();
    if (!model) {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "mqtt connect fail.(generate mqtt config error)");
      return;
    }
    vanyxsdk_dispatch_async_on_main_thread([self, epoch, model] {
      {
        std::lock_guard lock(self->mutex_);
        if (self->epoch_ != epoch) return;  // signed out meanwhile
      }
      auto& channel = VanyxSmartMQTTChannel::sharedInstance();
      channel.setQuicEnabled(sdkFlag("quicEnabled"));
      bool background = sdkFlag("mqttBgEnabled");
      channel.setBackgroundEnabled(background);
      VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqttBgEnabled: {}", background ? 1 : 0);
      channel.startConnectToHostWithMqttConfig(model);
      channel.addDelegate(self);
      DelegateProvider provider;
      {
        std::lock_guard lock(hooks().mutex);
        provider = hooks().messageService;
      }
      if (auto messageService = provider ? provider() : nullptr) channel.addDelegate(messageService);
      channel.setDeviceCorrector(self);
    });
  });
}

void VanyxSmartMQTTConfig::close() {
  {
    std::lock_guard lock(mutex_);
    ++epoch_;
  }
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.removeDelegate(this);
  DelegateProvider provider;
  {
    std::lock_guard lock(hooks().mutex);
    provider = hooks().messageService;
  }
  if (auto messageService = provider ? provider() : nullptr) channel.removeDelegate(messageService.get());
  // On the channel's queue rather than a global one: a sign-in that follows builds its model on the same
  // queue, so the close can never overtake it.
  auto self = shared_from_this();
  channel.internalQueue()->async([self] {
    {
      std::lock_guard lock(self->mutex_);
      self->configuration_.reset();
    }
    VanyxSmartMQTTChannel::sharedInstance().close();
  });
}

std::shared_ptr<VanyxSmartMQTTConfigModel> VanyxSmartMQTTConfig::generateConfigModel() {
  std::shared_ptr<VanyxSmartMQTTConfigTransferProtocol> transfer;
  {
    std::lock_guard lock(mutex_);
    transfer = transfer_.lock();
  }
  if (!transfer) return nullptr;
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "[mqtt]fetching config");
  auto fetched = transfer->transferMQTTConfiguration();
  {
    std::lock_guard lock(mutex_);
    configuration_ = fetched;
  }
  if (fetched && fetched->appTag && !fetched->appTag->empty()) {
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "[mqtt]use universal");
    return generateMQTTConfigByUniversal();
  }
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "[mqtt]use legacy");
  return generateMQTTConfigByLegacy();
}

void VanyxSmartMQTTConfig::fillCommon(VanyxSmartMQTTConfigModel& model, const VanyxSmartMQTTConfiguration& config) const {
  model.mbHost = config.mbHost;
  model.mbIp = VanyxSmartHTTPDNS::sharedInstance().getIpWithHost(config.mbHost);
  model.port = config.mbPort;
  model.useSSL = config.useSSL;
  // Extensions share the user's session with the host app; a random suffix keeps their client ids apart.
  if (!vanyxsdk_isHostApp()) model.clientId += fmt::format("_{}", vanyxsdk_randomIntBetween(0, 10000));
}

bool VanyxSmartMQTTConfig::validateUniversalConfig(const std::optional<VanyxSmartMQTTConfiguration>& config) const {
  if (!config) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "[mqtt]no universal configuration");
    return false;
  }
  const std::string appTag = config->appTag.value_or("");
  return allPresent({{&appTag, "[mqtt]no appTag"},
                     {&config->terminalId, "[mqtt]no terminalId"},
                     {&config->accessId, "[mqtt]no accessId"},
                     {&config->appSecret, "[mqtt]no appSecret"},
                     {&config->uid, "[mqtt]no uid"},
                     {&config->token, "[mqtt]no token"}});
}

bool VanyxSmartMQTTConfig::validateLegacyConfig(const std::optional<VanyxSmartMQTTConfiguration>& config) const {
  if (!config) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "[mqtt]no legacy config");
    return false;
  }
  return allPresent({{&config->terminalId, "[mqtt]no terminalId"},
                     {&config->accessId, "[mqtt]no accessId"},
                     {&config->appSecret, "[mqtt]no appSecret"},
                     {&config->ecode, "[mqtt]no ecode"},
                     {&config->partnerIdentity, "[mqtt]no partnerIdentity"},
                     {&config->token, "[mqtt]no token"}});
}

std::shared_ptr<VanyxSmartMQTTConfigModel> VanyxSmartMQTTConfig::generateMQTTConfigByUniversal() {
  auto config = configuration();
  if (!validateUniversalConfig(config)) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "[mqtt]universal config not complete");
    return nullptr;
  }
  auto model = std::make_shared<VanyxSmartMQTTConfigModel>();
  model->useQUIC = false;
  model->clientId = fmt::format("{}_{}_{}", *config->appTag, config->accessId, config->terminalId);
  fillCommon(*model, *config);
  const std::string digest = vanyxsdk_asciiUpper(vanyxsdk_sha256String(model->clientId).value_or(""));
  model->userName = fmt::format("{}_{}_{}", config->uid, config->timestamp, digest.substr(7, 9));
  model->password = vanyxsdk_asciiUpper(vanyxsdk_hmacSHA256StringWithKey(
      fmt::format("{}_{}_{}", config->accessId, model->userName, config->token), config->appSecret));
  return model;
}

std::shared_ptr<VanyxSmartMQTTConfigModel> VanyxSmartMQTTConfig::generateMQTTConfigByLegacy() {
  auto config = configuration();
  if (!validateLegacyConfig(config)) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "[mqtt]legacy config not complete");
    return nullptr;
  }
  std::string salt;
  {
    std::lock_guard lock(mutex_);
    salt = salt_;
  }
  auto model = std::make_shared<VanyxSmartMQTTConfigModel>();
  model->useQUIC = config->useQUIC;
  model->clientId = fmt::format("iOS_{}_{}", config->terminalId, vanyxsdk_md5String(config->token + salt));
  fillCommon(*model, *config);
  model->userName = VanyxSmartCore::mqttUserNameWithAccessId(config->accessId, config->appSecret, config->ecode,
                                                             config->partnerIdentity, config->token);
  model->password = VanyxSmartCore::mqttPasswordWithAccessId(config->accessId, config->appSecret, config->ecode,
                                                             config->partnerIdentity, config->token);
  return model;
}

std::shared_ptr<VanyxSmartMQTTConfigModel> VanyxSmartMQTTConfig::mqttChannelWillReconnectAndChangeConfig(
    VanyxSmartMQTTChannel&) {
  return generateConfigModel();
}

void VanyxSmartMQTTConfig::degradeHost(const std::string& host) {
  VanyxSmartHTTPDNS::sharedInstance().setDegradationWithHost(host, true);
}

void VanyxSmartMQTTConfig::correctDeviceInfo(const std::string& devId) {
  if (devId.empty()) return;
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto device = cache.getDeviceInfoWithDevId(devId);
  if (!device) return;
  Value meta = device->meta();
  if (meta.is_object() && meta.contains("isCorrected") && vanyxsdk_toBool(meta["isCorrected"])) return;
  auto communication = device->communication();
  const std::string node = communication ? communication->communicationNode() : std::string();
  if (node.empty() || node == devId) return;
  if (cache.getDeviceInfoWithDevId(node)) return;
  CorrectDeviceRequest request;
  {
    std::lock_guard lock(hooks().mutex);
    request = hooks().correctDevice;
  }
  if (!request) {
    VANYX_LOGW(kVanyxMQTTChannelLogModule, "no device service installed; device {} is not corrected", devId);
    return;
  }
  request(devId, 1);
}

}  // namespace vanyx
