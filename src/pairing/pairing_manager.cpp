#include "pairing/pairing_manager.h"

#include <map>
#include <mutex>

#include "foundation/anti_replay_service.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "foundation/safe_id.h"
#include "foundation/time_util.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/codec/publish_message_model.h"
#include "mqtt/messaging/message_handle_service.h"
#include "mqtt/messaging/messaging_util.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_utils.h"
#include "pairing/register_string.h"
#include "platform/net/network_info_util.h"
#include "platform/system/hotspot_helper.h"

namespace vanyx {

namespace {
constexpr int64_t kProtocolSubDeviceActive = 200;

struct DriverTable {
  std::mutex mutex;
  std::map<uint64_t, VanyxPairingDriverFactory> factories;
};

DriverTable& driverTable() {
  static DriverTable* table = new DriverTable();
  return *table;
}

VanyxPairingDriverFactory factoryForMode(uint64_t mode) {
  auto& table = driverTable();
  std::lock_guard lock(table.mutex);
  auto it = table.factories.find(mode);
  return it == table.factories.end() ? VanyxPairingDriverFactory() : it->second;
}

VanyxError unavailable(std::string_view what) {
  return VanyxError(std::string(kVanyxErrorDomain), 1501, std::string(what));
}

}  // namespace

VanyxPairingDriverFactory VanyxPairingManager::setDriverFactory(uint64_t mode, VanyxPairingDriverFactory factory) {
  auto& table = driverTable();
  std::lock_guard lock(table.mutex);
  VanyxPairingDriverFactory replaced;
  if (auto it = table.factories.find(mode); it != table.factories.end()) replaced = std::move(it->second);
  if (factory) {
    table.factories[mode] = std::move(factory);
  } else {
    table.factories.erase(mode);
  }
  return replaced;
}

bool VanyxPairingManager::hasDriverForMode(uint64_t mode) { return static_cast<bool>(factoryForMode(mode)); }

void VanyxPairingManager::startPairingWithConfiguration(const VanyxSmartPairConfiguration& config, uint64_t mode,
                                                        std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate) {
  if (auto token = vanyxsdk_tokenOfRegisterString(config.token)) {
    token_ = *token;
    registerString_ = config.token;
  } else {
    token_.clear();
    registerString_.clear();
  }
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[PC]<VanyxPairingManager>: start pairing {}", vanyxsdk_pairingTokenForLog(config.token));
  const bool reuse = pairinger_ && pairinger_->respondsTo(VanyxPairingDriverOp::reuseTCPConnection) &&
                     pairinger_->reuseTCPConnection();
  if (!reuse) {
    stopConfigWiFi();
    auto factory = factoryForMode(mode);
    pairinger_ = factory ? factory() : nullptr;
    if (pairinger_) pairinger_->setMiniPairId(miniPairId_);
  }
  isPairing_ = true;
  if (!pairinger_) return;
  pairinger_->setDelegate(std::move(delegate));
  pairinger_->pairingWithConfiguration(config, logTrackConfiguration());
}

void VanyxPairingManager::stopConfigWiFi() {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[PC]<VanyxPairingManager> stopConfigWiFi. pairinger:{}", pairinger_ ? "set" : "none");
  hasSuccess_ = false;
  if (pairinger_) pairinger_->stopPairing();
}

void VanyxPairingManager::stopConfigWifiUnBind() {
  stopConfigWiFi();
  stop_config_wifi();
}

void VanyxPairingManager::searchDevices() {
  if (pairinger_ && pairinger_->respondsTo(VanyxPairingDriverOp::searchDevice)) pairinger_->searchDevice();
}

void VanyxPairingManager::continueConfigSecurityLevelDevice() {
  if (pairinger_ && pairinger_->respondsTo(VanyxPairingDriverOp::continueConfigSecurityLevelDevice)) {
    pairinger_->continueConfigSecurityLevelDevice();
  }
}

void VanyxPairingManager::resetDevice() {
  if (pairinger_ && pairinger_->respondsTo(VanyxPairingDriverOp::resetDevice)) pairinger_->resetDevice();
}

int32_t VanyxPairingManager::resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param,
                                              std::optional<VanyxError>* error) {
  std::optional<VanyxError> refusal;
  int32_t code = 0;
  if (!pairinger_) {
    code = 2;
    refusal = vanyxsdk_pcErrorWithCode(2, "Can only be called during AP pairing");
  } else if (!pairinger_->respondsTo(VanyxPairingDriverOp::resumeConfigWiFi)) {
    code = 3;
    refusal = vanyxsdk_pcErrorWithCode(3, "Only AP pairing is supported");
  }
  if (!refusal) return pairinger_->resumeConfigWiFi(param, error);
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "[PC]<VanyxPairingManager>: resumeConfigWiFi error:{}", refusal->message);
  if (error) *error = refusal;
  return code;
}

void VanyxPairingManager::resumeAPPlusWithConfiguration(const VanyxSmartPairConfiguration& config) {
  if (pairinger_ && pairinger_->respondsTo(VanyxPairingDriverOp::resumeWithConfiguration)) {
    pairinger_->setMiniPairId(miniPairId_);
    pairinger_->resumeWithConfiguration(config);
    return;
  }
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "[PC]<VanyxPairingManager>: resumeConfigWiFi error:{}",
             vanyxsdk_pcErrorWithCode(3, "Only APPlus pairing is supported").message);
}

void VanyxPairingManager::scanConnectableWiFiList(
    const VanyxSmartPairingScanWiFiListParam& param,
    std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success, VanyxFailureError failure) {
  std::optional<VanyxError> refusal;
  if (!pairinger_) {
    refusal = vanyxsdk_pcErrorWithCode(2, "Can only be called during AP pairing");
  } else if (!pairinger_->respondsTo(VanyxPairingDriverOp::scanConnectableWiFiList)) {
    refusal = vanyxsdk_pcErrorWithCode(3, "Only AP pairing is supported");
  }
  if (!refusal) {
    pairinger_->scanConnectableWiFiList(param, std::move(success), std::move(failure));
    return;
  }
  if (!failure) return;
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "[PC]<VanyxPairingManager> scanConnectableWiFiList error:{}", refusal->message);
  failure(*refusal);
}

void VanyxPairingManager::publishMqttMsg(const Value& message, int64_t protocol, const std::string& devId,
                                         const std::string& localKey, double pv, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  // Exactly one block, on main, whatever thread the channel answers on.
  auto done = [success = std::move(success), failure = std::move(failure)](std::optional<VanyxError> error) {
    vanyxsdk_dispatch_async_on_main_thread([success, failure, error] {
      if (error) {
        if (failure) failure(*error);
      } else if (success) {
        success();
      }
    });
  };
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[PC]<VanyxPairingManager> use mqtt publish dp message devId : {}, protocol : {}, body : {}, pv : {:.1f}",
             devId, protocol, vanyxsdk_redacted(message).dump(), pv);
  if (devId.empty() || !vanyxsdk_isSafeId(devId) || localKey.empty() || !message.is_object()) {
    done(unavailable("invalid publish target"));
    return;
  }
  auto counters = VanyxAntiReplayService::sharedInstance().getReplayPublishModel(devId);
  if (pv >= 2.2 && counters) counters->incrementPublishS();
  VanyxSmartPublishMessageModel model;
  model.setPv(pv);
  model.setBody(message);
  model.setDevId(devId);
  model.setLocalKey(localKey);
  model.setProtocol(protocol);
  if (counters) {
    model.setPublishR(counters->publishR());
    model.setPublishS(counters->publishS());
  }
  model.setTime(static_cast<double>(static_cast<int64_t>(vanyxsdk_serverTimeIntervalSince1970())));
  auto& publish = VanyxMessageHandleService::channelOps().publishMessageWithMessageModel;
  if (!publish) {
    done(unavailable("no MQTT channel"));
    return;
  }
  publish(
      model, std::string(kVanyxTopicDeviceOut) + devId, [done] { done(std::nullopt); },
      [done](const VanyxError& error) {
        auto& channel = VanyxSmartMQTTChannel::sharedInstance();
        if (!channel.isConnected()) channel.reconnect();
        done(error);
      });
}

void VanyxPairingManager::pairingSubDeviceWithGwId(const std::string& gwId, const Value& message,
                                                   const std::string& localKey, double pv,
                                                   VanyxSuccessHandler success, VanyxFailureError failure) {
  publishMqttMsg(message, kProtocolSubDeviceActive, gwId, localKey, pv, std::move(success), std::move(failure));
}

std::string VanyxPairingManager::type() const {
  if (pairinger_) {
    if (auto logTrack = pairinger_->logTrack(); logTrack && !logTrack->type.empty()) return logTrack->type;
  }
  return type_;
}

std::string VanyxPairingManager::pairStep() const { return pairinger_ ? pairinger_->step() : std::string(); }

Value VanyxPairingManager::dataExt() const {
  Value ext = pairinger_ ? pairinger_->dataExt() : Value();
  return ext.is_object() ? ext : Value::object();
}

void VanyxPairingManager::getSSID(VanyxSuccessString success, VanyxFailureError failure) {
  VanyxPairingUtils::getSSID(std::move(success), std::move(failure));
}

void VanyxPairingManager::getBSSID(VanyxSuccessString success, VanyxFailureError failure) {
  VanyxPairingUtils::getBSSID(std::move(success), std::move(failure));
}

namespace {

// The join's error: the helper's code as its text ("0" without one).
VanyxError pairingJoinError(const std::optional<VanyxError>& helperError) {
  return VanyxError("NSCocoaErrorDomain", 207201, std::to_string(helperError ? helperError->code : 0));
}

// Joins through the host's helper, then checks the current SSID 1 s later with `matches`. Without a helper
// the join fails at once.
void pairingJoinWithCheck(bool byPrefix, const std::string& name, const std::string& pwd,
                          std::function<bool(const std::string& current)> matches, VanyxSuccessHandler success,
                          VanyxFailureError failure) {
  auto helper = vanyxsdk_hotspotHelper();
  if (!helper) {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "no hotspot helper installed: cannot join Wi-Fi");
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure] { failure(pairingJoinError(std::nullopt)); });
    return;
  }
  auto completion = [matches, success, failure](const std::optional<VanyxError>& error) {
    const VanyxError joinError = pairingJoinError(error);
    if (error && error->code != kVanyxHotspotAlreadyJoined) {
      VANYX_LOGD(kVanyxActivatorCoreKitModule, "Join Wi-Fi Fail");
      if (failure) failure(joinError);
      return;
    }
    mainQueue()->after(std::chrono::seconds(1), [matches, success, failure, joinError] {
      const auto current = VanyxSDKUtil::vanyxsdk_currentWifiSSID();
      if (current && matches(*current)) {
        if (success) success();
      } else if (failure) {
        failure(joinError);
      }
    });
  };
  if (byPrefix) {
    helper->connectWifiWithSSIDPrefix(name, pwd, completion);
  } else {
    helper->connectWifiWithSSID(name, pwd, completion);
  }
}

}  // namespace

void VanyxPairingManager::connectSSID(const std::string& ssid, const std::string& pwd, VanyxSuccessHandler success,
                                      VanyxFailureError failure) {
  pairingJoinWithCheck(
      false, ssid, pwd, [ssid](const std::string& current) { return current == ssid; }, std::move(success),
      std::move(failure));
}

void VanyxPairingManager::connectSSIDPrefix(const std::string& prefix, const std::string& pwd,
                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  pairingJoinWithCheck(
      true, prefix, pwd, [prefix](const std::string& current) { return current.rfind(prefix, 0) == 0; },
      std::move(success), std::move(failure));
}

void VanyxPairingManager::connectWifiWithSSID(const std::string& ssid, const std::string& password,
                                              std::function<void(const std::optional<VanyxError>&)> completion) {
  if (auto helper = vanyxsdk_hotspotHelper()) {
    helper->connectWifiWithSSID(ssid, password, std::move(completion));
  } else {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "No impl for connectWifiWithSSID:password:completionHandler, please check!!!");
  }
}

void VanyxPairingManager::disconnectWifiWithSSID(const std::string& ssid) {
  if (auto helper = vanyxsdk_hotspotHelper()) {
    helper->disconnectWifiWithSSID(ssid);
  } else {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "No impl for disconnectWifiWithSSID:, please check!!!");
  }
}

}  // namespace vanyx
