#include "pairing/drivers/ez_pairinger.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_config.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "lan/socket_channel.h"
#include "pairing/local_network_auther.h"
#include "pairing/smartlink/smart_config.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {

constexpr auto kEzPairingStepDelay = std::chrono::seconds(2);

}  // namespace

void VanyxEZPairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxCorePairinger::pairingWithConfiguration(config, std::move(logTrack));
  sendStartAnalytics();
  hasActivate_ = false;
  step_ = "token";
  if (auto track = logTrackDelegate()) {
    track->logTrackFullLinkWithAttribute(logTrackAttributes({{"token", registerString_}}), Value{{"step", "token"}},
                                         "begin");
    std::weak_ptr<VanyxSmartLogTrackHandleDelegate> weakTrack = track;
    Value attributes = logTrackAttributes();
    VanyxSmartLocalNetworkAuther::checkLocalNetWorkPermissionWithHandler([weakTrack, attributes](int status) mutable {
      attributes["localnw"] = status == VanyxSmartLocalNetworkAuther::kStatusDenied ? "Unable" : "Enable";
      if (auto target = weakTrack.lock()) {
        target->logTrackFullLinkWithAttribute(attributes, Value{{"step", "localnw"}}, "track");
      }
    });
  }
  start_config_wifi(config.ssid, config.password, config.token);
  searchAfterDelay();
}

void VanyxEZPairinger::sendStartAnalytics() {
  auto track = logTrackDelegate();
  if (!track) return;
  const bool overWifi = VanyxNetworkStatusListener::sharedInstance().isReachableViaWiFi();
  Value attributes = logTrackAttributes(
      {{"token", registerString_}, {"Wifi", overWifi}, {"bleState", VanyxSDKConfig::sharedInstance().bleState()}});
  track->logTrackStartWithAttribute(attributes, Value{{"router_ssid", config_.ssid}});
}

void VanyxEZPairinger::stopPairing() {
  VanyxCorePairinger::stopPairing();
  stop_config_wifi();
}

void VanyxEZPairinger::searchDevice() {
  if (!isRunning_) return;
  const auto devId = combiner_.getInactiveDevice();
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxEZPairinger: searchDevice");
  if (!devId || !combiner_.isOldInactiveDevice(*devId)) {
    deviceActive(token_);
    return;
  }
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (!channel.hasTcpClientWithDevId(*devId)) {
    combiner_.connectToInactiveDevice(*devId);
    searchAfterDelay();
    return;
  }
  channel.removeInactiveDevice(*devId);
  step_ = "tcp_connect";
  if (auto track = logTrackDelegate()) {
    track->logTrackFullLinkWithAttribute(logTrackAttributes({{"token", registerString_}}),
                                         Value{{"step", "tcp_connect"}}, "begin");
  }
  checkGatewayInfo(*devId);
}

void VanyxEZPairinger::checkGatewayInfo(const std::string& devId) {
  if (!isRunning_) return;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxEZPairinger : EZ 2.0, checkGatewayInfo");
  auto front = delegateFor(VanyxPairingHandlerOp::checkGatewayInfo);
  if (!front) return;
  auto weak = weakSelf<VanyxEZPairinger>();
  front->checkGatewayInfo(
      devId, token_,
      [weak, devId] {
        if (auto self = weak.lock()) self->resetDevice(devId);
      },
      [weak, devId](const VanyxError&) {
        if (auto self = weak.lock()) self->activateDevice(devId);
      });
}

void VanyxEZPairinger::resetDevice(const std::string& devId) {
  if (!isRunning_) return;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxEZPairinger : EZ 2.0, resetDevice");
  auto front = delegateFor(VanyxPairingHandlerOp::resetDevice);
  if (!front) return;
  auto weak = weakSelf<VanyxEZPairinger>();
  auto later = [weak, devId](void (VanyxEZPairinger::*next)(const std::string&)) {
    if (auto self = weak.lock()) self->chainLater(devId, next);
  };
  front->resetDevice(
      devId, token_, [later] { later(&VanyxEZPairinger::activateDevice); },
      [later](const VanyxError&) { later(&VanyxEZPairinger::resetDevice); });
}

void VanyxEZPairinger::chainLater(const std::string& devId, void (VanyxEZPairinger::*next)(const std::string&)) {
  auto weak = weakSelf<VanyxEZPairinger>();
  delayed_.perform("ezChain", kEzPairingStepDelay, [weak, devId, next] {
    if (auto self = weak.lock()) ((*self).*next)(devId);
  });
}

void VanyxEZPairinger::activateDevice(const std::string& devId) {
  if (!isRunning_) return;
  auto weak = weakSelf<VanyxEZPairinger>();
  auto later = [weak, devId](void (VanyxEZPairinger::*next)(const std::string&)) {
    if (auto self = weak.lock()) self->chainLater(devId, next);
  };
  activateDevice(
      devId,
      [weak, later] {
        auto self = weak.lock();
        if (!self) return;
        VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxEZPairinger: activateDevice success");
        self->step_ = "activate";
        self->hasActivate_ = true;
        later(&VanyxCorePairinger::deviceStatusCheck);
      },
      [later](const VanyxError&) { later(&VanyxEZPairinger::activateDevice); });
}

void VanyxEZPairinger::activateDevice(const std::string& devId, VanyxSuccessHandler success,
                                      VanyxFailureError failure) {
  if (!isRunning_) return;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxEZPairinger : EZ 2.0 activateDevice tcp request");
  combiner_.tcpRequest(
      devId, kVanyxLanPairingActivate, activationBody(), config_.localKey,
      [success](const Value&) {
        VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxEZPairinger : EZ 2.0 activateDevice tcp request success");
        if (success) success();
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

Value VanyxEZPairinger::activationBody() const {
  // A value the configuration lacks goes as null.
  auto text = [](const std::string& value) { return value.empty() ? Value() : Value(value); };
  Value httpUrl;
  if (config_.domainDic.is_object() && config_.domainDic.contains("gwApiUrl")) httpUrl = config_.domainDic["gwApiUrl"];
  return Value{{"uid", text(config_.uid)},       {"token", text(config_.ecode)}, {"httpUrl", httpUrl},
               {"mqUrl", text(config_.gwHost)}, {"mqUrlBak", text(config_.gwHost)}, {"timeZone", vanyxsdk_timeZone()}};
}

void VanyxMultiPairinger::deviceActive(const std::string& token) {
  if (!isRunning_) return;
  auto delegate = delegateFor(VanyxPairingHandlerOp::pollingDeviceWithToken);
  if (!delegate) return;
  auto weak = weakSelf<VanyxMultiPairinger>();
  auto success = [weak](const VanyxSmartPairSuccessDevice& found) {
    auto self = weak.lock();
    if (!self || self->devSet_.count(found.devId) || found.devId.empty()) return;
    const Value& device = found.device;
    const bool online = device.is_object() && device.contains("isOnline") && vanyxsdk_toBool(device["isOnline"]);
    if (!online) {
      if (auto track = self->logTrackDelegate()) {
        track->logTrackFullLinkWithAttribute(self->logTrackAttributes(), Value{{"step", "online"}}, "track");
      }
      return;
    }
    if (auto reporter = self->delegateFor(VanyxPairingHandlerOp::pairingWithResult)) {
      self->reportFoundDevice(reporter, device);
    }
    self->step_ = "online";
    self->devSet_.insert(found.devId);
    std::string meshId;
    if (device.is_object() && device.contains("meshId") && device["meshId"].is_string()) {
      meshId = device["meshId"].get<std::string>();
    }
    if (!meshId.empty()) {
      self->meshSubDeviceDataUpdateWithMeshId(meshId, found.devId);
    } else {
      self->deviceDataUpdate(found.devId);
    }
  };
  delegate->pollingDeviceWithToken(token, retryBlock(), success, failedDeviceBlock());
}

void VanyxMultiPairinger::deviceDataUpdate(const std::string& devId) {
  if (auto front = delegateFor(VanyxPairingHandlerOp::deviceDataUpdate)) front->deviceDataUpdate(devId);
}

void VanyxMultiPairinger::meshSubDeviceDataUpdateWithMeshId(const std::string& meshId, const std::string& devId) {
  if (auto front = delegateFor(VanyxPairingHandlerOp::meshSubDeviceDataUpdate)) {
    front->meshSubDeviceDataUpdateWithMeshId(meshId, devId, std::nullopt);
  }
}

}  // namespace vanyx
