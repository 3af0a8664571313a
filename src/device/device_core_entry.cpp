/*
 * Passes the account layer's requests on to the MQTT, LAN and relay services and keeps the little
 * state they need here. configMQTT stores the login inputs, installs the shared instance as
 * transfer object and then connects; transferMQTTConfiguration hands back a copy of those inputs.
 * The relay part may scan the cached devices of one home before it registers the network. Two
 * mutexes guard separate state: the member one the login inputs, the file-local one the installed
 * ability check.
 */
#include "device/device_core_entry.h"

#include <array>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "device/device_service.h"
#include "device/dp_event_config.h"
#include "device/dp_event_helper.h"
#include "foundation/sdk_config.h"
#include "mqtt/relay/interconnection_net_service.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/log.h"
#include "lan/socket_service.h"
#include "mqtt/channel/mqtt_config.h"
#include "sdk/module_router.h"

namespace vanyx {

namespace {

// Separate from the shared instance, so the static setter can install a check without creating
// that instance. An empty function means that none is installed.
struct QelNetAbilityCheck {
  std::mutex mutex;
  std::function<bool(const VanyxSmartDeviceModel&)> check;
};

QelNetAbilityCheck& qelNetAbilityCheck() {
  static NeverDestroyed<QelNetAbilityCheck> instance;
  return *instance;
}
}  // namespace

std::shared_ptr<VanyxSmartDeviceCoreEntry> VanyxSmartDeviceCoreEntry::shared() {
  static const NeverDestroyed<std::shared_ptr<VanyxSmartDeviceCoreEntry>> instance(
      std::make_shared<VanyxSmartDeviceCoreEntry>());
  // Returns another owner of the same object; the static keeps its own reference, so the weak
  // pointer given out in configMQTT does not expire when a caller drops its copy.
  return *instance;
}

void VanyxSmartDeviceCoreEntry::registerWithRouter() {
  VanyxSmartModuleRouter::router().registerClass(kVanyxSmartDeviceCoreEntryProtocol,
                                                 [] { return std::shared_ptr<VanyxSmartModuleProtocol>(shared()); });
  // The MQTT login configuration has the device service fetch a device again before subscribing its topic.
  VanyxSmartMQTTConfig::setCorrectDeviceRequest([](const std::string& devId, int64_t type) {
    std::make_shared<VanyxDeviceService>()->correctDevice(devId, Value(type), nullptr, nullptr);
  });
}

void VanyxSmartDeviceCoreEntry::configSocketWithUniversal(bool universal, const std::string& uid,
                                                          const std::optional<std::string>& configKey,
                                                          const std::optional<std::string>& broadcastKey,
                                                          const std::optional<std::string>& sendKey) {
  VanyxSocketService::sharedInstance().registWithUniversal(universal, uid, configKey, broadcastKey, sendKey);
}

void VanyxSmartDeviceCoreEntry::reqeusetDeviceHightPowerWithHomeId(int64_t homeId, VanyxSuccessBOOL success,
                                                                   VanyxFailureError) {
  std::function<bool(const VanyxSmartDeviceModel&)> hasRelayAbility;
  {
    // Copied under the lock and called after its release: a check that itself called
    // setQelNetAbilityCheck would otherwise block on this non-recursive mutex.
    std::lock_guard lock(qelNetAbilityCheck().mutex);
    hasRelayAbility = qelNetAbilityCheck().check;
  }
  bool found = false;
  if (hasRelayAbility) {
    for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
      // The ability check comes last, so it runs just for devices of this home with capability bit
      // 10; the first match ends the scan.
      if (device->homeId() == homeId && device->capabilityIsSupport(10) && hasRelayAbility(*device)) {
        found = true;
        break;
      }
    }
  }
  // Without an installed check the device list is not scanned and the answer is false.
  if (success) success(found);
}

void VanyxSmartDeviceCoreEntry::setQelNetAbilityCheck(std::function<bool(const VanyxSmartDeviceModel&)> check) {
  std::lock_guard lock(qelNetAbilityCheck().mutex);
  qelNetAbilityCheck().check = std::move(check);
}

bool VanyxSmartDeviceCoreEntry::_isCategoryMS(std::string_view categoryCode) {
  static const std::array<std::string_view, 9> kCategories = {"ms",         "ms_category", "jtmspro",
                                                              "jtmsbh",     "smartms_pro", "videolock",
                                                              "small_lock", "photolock",   "gyms"};
  // Compares whole codes, so "jtms" is no match although "jtmsbh" is listed.
  for (auto category : kCategories) {
    if (category == categoryCode) return true;
  }
  return false;
}

void VanyxSmartDeviceCoreEntry::configMQTT(const VanyxSmartMQTTConfigModel* model, const std::string& appKey,
                                           const std::string& appSecret, const std::string& ecode,
                                           const std::string& partnerIdentity, const std::string& uuid,
                                           const std::string& sid) {
  if (!model) return;
  VanyxSmartMQTTConfiguration conf;
  conf.mbHost = model->mbHost;
  conf.mbIp = model->mbIp.value_or("");
  conf.mbPort = model->port;
  conf.useSSL = model->useSSL;
  conf.quicHost = model->quicHost;
  conf.quicIp = model->quicIp;
  conf.quicPort = model->quicPort;
  conf.useQUIC = model->useQUIC;
  conf.appTag = std::nullopt;
  conf.accessId = appKey;
  conf.appSecret = appSecret;
  conf.ecode = ecode;
  conf.partnerIdentity = partnerIdentity;
  conf.terminalId = uuid;
  conf.token = sid;
  {
    // Stored before connect, so that transferMQTTConfiguration already answers the new inputs; the
    // block ends first because that method takes the same mutex.
    std::lock_guard lock(mutex_);
    mqttConf_ = std::move(conf);
  }
  auto& config = VanyxSmartMQTTConfig::sharedInstance();
  // shared_from_this needs an object already owned by a shared pointer, as shared() makes it; on
  // any other instance it throws std::bad_weak_ptr.
  config.setMqttConfigTransfer(std::weak_ptr<VanyxSmartMQTTConfigTransferProtocol>(shared_from_this()));
  config.connect();
}

std::optional<VanyxSmartMQTTConfiguration> VanyxSmartDeviceCoreEntry::transferMQTTConfiguration() {
  std::lock_guard lock(mutex_);
  return mqttConf_;
}

// The relay network of a home's mesh: registered only where some device of that home can use it.
void VanyxSmartDeviceCoreEntry::registerQelNetServiceWithMeshId(const std::string& meshId, const std::string& meshKey,
                                                                const std::string& clientId) {
  auto mesh = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId);
  if (!mesh) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] no cached mesh:{}", meshId);
    return;
  }
  const std::string relayClientId = "iOS_" + clientId;
  auto& relay = VanyxInterconnectionNetService::sharedInstance();
  // With enableQelNetMqtt on, neither the event configuration nor the device list is consulted.
  // Otherwise a configuration that disables the relay stops here, and a missing configuration does
  // not.
  if (!VanyxSDKConfig::sharedInstance().enableQelNetMqtt()) {
    auto config = VanyxSmartDpEventHelper::sharedInstance().config();
    if (config && config->disable_qel_net()) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] config disable channel");
      return;
    }
    bool supported = false;
    for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
      // Once one device qualifies, the short circuit keeps isRelayCapable from being called for
      // the rest, though the loop runs on.
      supported = supported || (device->homeId() == mesh->homeId() &&
                                VanyxInterconnectionNetService::isRelayCapable(device.get()));
    }
    if (!supported) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] no support qel net device");
      return;
    }
  }
  // The key is a secret: never logged.
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] entry regist meshId:{} clientId:{}", meshId, relayClientId);
  relay.registerQelNetServiceWithMeshId(meshId, meshKey, relayClientId);
}
void VanyxSmartDeviceCoreEntry::unRegisterQelNetService() {
  VanyxInterconnectionNetService::sharedInstance().unRegisterQelNetService();
}
void VanyxSmartDeviceCoreEntry::syncQelNetService(const Value&) {
  VanyxInterconnectionNetService::sharedInstance().synchronousOnlineStatus();
}

void VanyxSmartDeviceCoreEntry::resetForTesting() {
  // Drops the inputs alone: the transfer object set in configMQTT stays set, and
  // transferMQTTConfiguration answers none until the next configMQTT with a model.
  std::lock_guard lock(mutex_);
  mqttConf_.reset();
}

}  // namespace vanyx
