// The front's operations around a run: pairing tokens and register strings, token renewal and the resume
// check, security configurations and QR parsing, joining and leaving a device's hotspot (with analytics of
// its own), the phone's Wi-Fi names, and gateways ready for pairing heard on the local network.
#include "account/smart_user.h"
#include "cloud_api/smart_request.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "lan/socket_read_model.h"
#include "pairing/front/activator_answer_rules.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "platform/net/net_stream.h"
#include "platform/net/network_info_util.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

namespace {

constexpr std::string_view kActivatorTokensResumeEvent = "vanyx_PfiUUYrtx1DiMZNUuP9xrwnXI6SVFFt0";
constexpr std::string_view kActivatorTokensHotspotStartEvent = "vanyx_aq5tufwf13nvvoed34c0drvcuu2rhr2d";
constexpr std::string_view kActivatorTokensHotspotJoinedEvent = "vanyx_dceitgjrtxhjclitkb4ts6anx5bp0lp9";
constexpr std::string_view kActivatorTokensHotspotFailedEvent = "vanyx_hxcn2kchz2roao1hmk75blvptd734qej";
constexpr std::string_view kActivatorTokensHotspotType = "wifi_config_ap_8";

// The token of a register string, else the text itself.
std::string activatorTokensBareToken(const std::string& text) {
  return vanyxsdk_tokenOfRegisterString(text).value_or(text);
}

double activatorTokensNowMs() { return Clock::wallSecondsSince1970() * 1000.0; }

VanyxSuccessDict activatorTokensRegisterStringBlock(VanyxSuccessString success) {
  return [success = std::move(success)](const Value& answer) {
    if (success) success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), answer));
  };
}

}  // namespace

// --- Wi-Fi names and QR parsing --------------------------------------------------------------------------

std::optional<std::string> VanyxSmartActivator::currentWifiSSID() { return VanyxSDKUtil::vanyxsdk_currentWifiSSID(); }

std::optional<std::string> VanyxSmartActivator::currentWifiBSSID() { return VanyxSDKUtil::vanyxsdk_currentWifiBSSID(); }

void VanyxSmartActivator::getSSID(VanyxSuccessString success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxPairingManager::getSSID(std::move(success), std::move(failure));
}

void VanyxSmartActivator::getBSSID(VanyxSuccessString success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxPairingManager::getBSSID(std::move(success), std::move(failure));
}

void VanyxSmartActivator::parseQRCode(const std::string& code, VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSmartRequest().requestWithApiName("vanyx.m.qrcode.parse", Value{{"code", code}}, "4.0", std::move(success),
                                         std::move(failure));
}

// --- Tokens ----------------------------------------------------------------------------------------------

void VanyxSmartActivator::getTokenWithHomeId(int64_t homeId, VanyxSuccessString success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  getTokenWithProductKey("", homeId, std::move(success), std::move(failure));
}

void VanyxSmartActivator::getTokenWithProductKey(const std::string& productKey, int64_t homeId,
                                                 VanyxSuccessString success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (hopToMain([=](VanyxSmartActivator& a) { a.getTokenWithProductKey(productKey, homeId, success, failure); })) return;
  homeId_ = homeId;
  activatorApiService().getTokenWithProductKey(productKey, homeId, activatorTokensRegisterStringBlock(std::move(success)),
                                               std::move(failure));
}

void VanyxSmartActivator::getTokenWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessString success,
                                           VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (hopToMain([=](VanyxSmartActivator& a) { a.getTokenWithUUID(uuid, homeId, success, failure); })) return;
  activatorApiService().getTokenWithUUID(uuid, homeId, activatorTokensRegisterStringBlock(std::move(success)),
                                         std::move(failure));
}

void VanyxSmartActivator::renewalToken(const std::string& token, VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSmartRequest().requestWithApiName(
      "m.vanyx.device.active.token.renewal", Value{{"token", activatorTokensBareToken(token)}}, "1.0",
      [success = std::move(success)](const Value& result) {
        if (success) success(vanyxsdk_toBool(result));
      },
      std::move(failure));
}

void VanyxSmartActivator::resumeToken(const std::string& token) {
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  VanyxSmartRequest().requestWithApiName(
      "vanyx.m.device.list.token", Value{{"token", activatorTokensBareToken(token)}}, "5.0",
      [weak, token](const Value& result) {
        auto self = weak.lock();
        const Value* devices = result.is_object() && result.contains("successDevices") ? &result["successDevices"] : nullptr;
        if (!self || !devices || !devices->is_array() || devices->empty()) return;
        const Value& first = devices->front();
        // As the driver poll: a device counts once the cloud says it is online.
        const bool online = vanyxsdk_activatorListedOnline(first);
        const std::string tokenForEvent = vanyxsdk_pairingTokenForEvent(token);
        VanyxSDKLogUtils::vanyxsdk_eventWithType(
            kActivatorTokensResumeEvent, Value{{"type", "resume_token"}, {"token", tokenForEvent}, {"isOnline", online}});
        if (!online) return;
        self->logTrackStartWithAttribute(Value{{"type", std::string(kVanyxActivatorTypeQRCode)},
                                               {"token", tokenForEvent},
                                               {"resumeToken", "1"}},
                                         Value());
        self->pointHelper_->pairSuccessWithAttributes(
            Value{{"devId", vanyxsdk_toString(first.value("id", Value()))},
                  {"pid", vanyxsdk_toString(first.value("productId", Value()))},
                  {"uuid", vanyxsdk_toString(first.value("uuid", Value()))},
                  {"capability", 1},
                  {"type", std::string(kVanyxActivatorTypeQRCode)},
                  {"isResume", ""},
                  {"time", "15"},
                  {"token", tokenForEvent},
                  {"resumeToken", "1"},
                  {"currentTime", VanyxActivatorLogTrack::currentTimeText()}});
      },
      nullptr);
}

void VanyxSmartActivator::getDeviceSecurityConfigs(VanyxSuccessDict success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSmartRequest().requestWithApiName(
      "vanyx.m.device.security.config.all", Value::object(), "1.0",
      [success = std::move(success)](const Value& result) {
        if (success) success(result.is_object() ? result : Value());
      },
      std::move(failure));
}

// --- Hotspot joining -------------------------------------------------------------------------------------

void VanyxSmartActivator::postHotspotEvent(std::string_view eventId, Value attributes) const {
  attributes["pairId"] = miniPairId_;
  attributes["type"] = std::string(kActivatorTokensHotspotType);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(eventId, attributes);
}

void VanyxSmartActivator::hotspotJoined(bool joined, const std::optional<VanyxError>& error,
                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  if (joined) {
    postHotspotEvent(kActivatorTokensHotspotJoinedEvent, Value{{"currentTime", activatorTokensNowMs()}});
    if (success) success();
    return;
  }
  const VanyxError reason = error.value_or(VanyxError(std::string(kVanyxErrorDomain), 1501, ""));
  postHotspotEvent(kActivatorTokensHotspotFailedEvent, Value{{"errorCode", std::to_string(reason.code)},
                                                             {"errorMsg", reason.message},
                                                             {"currentTime", activatorTokensNowMs()}});
  if (failure) failure(reason);
}

void VanyxSmartActivator::connectWiFiWithSSID(const std::string& ssid, const std::string& password,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (hopToMain([=](VanyxSmartActivator& a) { a.connectWiFiWithSSID(ssid, password, success, failure); })) return;
  miniPairId_ = VanyxSDKDevice::vanyxsdk_generateUUID();
  postHotspotEvent(kActivatorTokensHotspotStartEvent, Value{{"beginTime", activatorTokensNowMs()}});
  auto self = shared_from_this();
  VanyxPairingManager::connectSSID(
      ssid, password, [self, success, failure] { self->hotspotJoined(true, std::nullopt, success, failure); },
      [self, success, failure](const VanyxError& error) { self->hotspotJoined(false, error, success, failure); });
}

void VanyxSmartActivator::connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (hopToMain([=](VanyxSmartActivator& a) { a.connectWifiWithSSIDPrefix(prefix, password, success, failure); })) return;
  miniPairId_ = VanyxSDKDevice::vanyxsdk_generateUUID();
  postHotspotEvent(kActivatorTokensHotspotStartEvent, Value{{"beginTime", activatorTokensNowMs()}});
  auto self = shared_from_this();
  VanyxPairingManager::connectSSIDPrefix(
      prefix, password, [self, success, failure] { self->hotspotJoined(true, std::nullopt, success, failure); },
      [self, success, failure](const VanyxError& error) { self->hotspotJoined(false, error, success, failure); });
}

void VanyxSmartActivator::disconnectWifiWithSSID(const std::string& ssid) {
  VanyxPairingManager::disconnectWifiWithSSID(ssid);
}

// --- Gateways on the local network -----------------------------------------------------------------------

void VanyxSmartActivator::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                  const VanyxSmartSocketReadModel& model) {
  auto gateway = vanyxsdk_activatorGatewayAnnouncement(model);
  if (!gateway) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> Find Gateway");
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kNotificationFindGatewayDevice, Value{{"productId", gateway->productKey}, {"gwId", gateway->gwId}});
  if (auto d = delegate()) d->activatorDidFindGatewayWithDeviceId(*this, gateway->gwId, gateway->productKey);
}

void VanyxSmartActivator::socketDidUdpClosePort(VanyxSmartSocketChannel& /*channel*/, uint16_t /*port*/,
                                                const std::optional<VanyxError>& error) {
  if (error && error->code == kVanyxNetErrorHostUnreachable) noRoute2Host_ = true;
}

}  // namespace vanyx
