// The BLE Wi-Fi activator's analytics: the result records (through the point helper), the step-by-step track
// events, the events of the two-step road, the analytics type of a device and the attributes of each record.
// Tokens appear only as the 8-character token; the Wi-Fi password never does.
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "ble/wifi_pairing/ble_wifi_point_helper.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "pairing/register_string.h"
#include "platform/net/network_info_util.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

// Tested by logEventTypeMappingWithAdv against bleCommunicationCapability, ahead of the advertised
// kind.
constexpr uint32_t kWifiAnalyticsWiredBit = 0x200;

double wifiAnalyticsNowMs() { return Clock::wallSecondsSince1970() * 1000.0; }

}  // namespace

// The number at the end of a type is not the advertised kind: 6 gives _2, 7 gives _3 and 9 gives
// _4. Kind 4 and every kind without a case here, such as 11, share the plain type.
std::string VanyxSmartBLEWifiActivator::logEventTypeMapping(uint32_t bleType) {
  switch (bleType) {
    case 6: return "wifi_config_ble_wifi_2";
    case 7: return "wifi_config_ble_wifi_3";
    case 9: return "wifi_config_ble_wifi_4";
    default: return "wifi_config_ble_wifi";
  }
}

std::string VanyxSmartBLEWifiActivator::logEventTypeMappingWithAdv(const VanyxBLEAdvModel& advModel) {
  // The capability bit wins over the kind, so an advertisement of kind 9 with this bit set is
  // recorded as wired, not as _4.
  if (advModel.bleCommunicationCapability & kWifiAnalyticsWiredBit) return "wifi_config_ble_wifi_wired";
  return logEventTypeMapping(advModel.bleType);
}

bool VanyxSmartBLEWifiActivator::isVanyxApp() {
  return VanyxSDKUtil::isVanyxApp(VanyxSmartSDK::sharedInstance().appKey());
}

bool VanyxSmartBLEWifiActivator::isHalvineApp() {
  return VanyxSDKUtil::isHalvine(VanyxSmartSDK::sharedInstance().appKey());
}

// Any value but 2, the initial 0 included, reads as "wifi".
std::string VanyxSmartBLEWifiActivator::configWayString() const { return configWay_ == 2 ? "ble" : "wifi"; }

std::string VanyxSmartBLEWifiActivator::eventToken() const { return vanyxsdk_pairingTokenForEvent(token_); }

Value VanyxSmartBLEWifiActivator::commonAttributes() const {
  // Flags and numbers go in as text, so a set flag is "1" and currentTime is a whole number of
  // milliseconds in a string.
  Value attributes{{"type", type_},
                   {"token", eventToken()},
                   {"uuid", uuid_},
                   {"pid", pid_},
                   {"isResume", isResume_ ? "1" : "0"},
                   {"isPSK", isPSK_ ? "1" : "0"},
                   {"bleProtocolVersion", std::to_string(bleProtocolV_)},
                   {"bleRSSI", std::to_string(bleRSSI_)},
                   {"currentTime", fmt::format("{:.0f}", wifiAnalyticsNowMs())}};
  // Seconds since freeDate_, rounded, so 12.6 becomes "13"; without a start time it is "0". Both
  // ends are wall-clock times, so a clock change during the pairing shifts the result.
  const double since = freeDate_ ? std::chrono::duration<double>(Clock::wallNow() - *freeDate_).count() : 0.0;
  attributes["time"] = fmt::format("{:.0f}", since);
  // For other types the configWay key is absent, not empty.
  if (type_ == "wifi_config_ble_wifi_3" || type_ == "wifi_config_ble_wifi_4" || type_ == "wifi_config_ble_wifi_6") {
    attributes["configWay"] = configWayString();
  }
  return attributes;
}

// The configuration's own parameters overwrite keys of the same name already present, which is why
// the builders call this last. A missing configuration or a value that is not an object adds
// nothing.
static void wifiAnalyticsExtend(Value& attributes, const std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol>& c) {
  if (!c) return;
  const Value extend = c->extendParams();
  if (extend.is_object()) attributes.update(extend);
}

Value VanyxSmartBLEWifiActivator::attributesWithSuccess() const {
  Value attributes = commonAttributes();
  wifiAnalyticsExtend(attributes, configuration_);
  return attributes;
}

// Uuid and pid come from the paired device's model here, replacing those of the run.
Value VanyxSmartBLEWifiActivator::attributesSuccessWithDeviceModel(const VanyxSmartDeviceModel& model) const {
  Value attributes = commonAttributes();
  attributes["uuid"] = model.uuid();
  attributes["pid"] = model.productId();
  wifiAnalyticsExtend(attributes, configuration_);
  return attributes;
}

// An error without a message leaves errorMsg out altogether. The extra parameters are merged last
// and can replace even errorCode.
Value VanyxSmartBLEWifiActivator::attributesWithError(const VanyxError& error) const {
  Value attributes = commonAttributes();
  attributes["isBleConnected"] = isBleConnected_ ? "1" : "0";
  attributes["errorCode"] = std::to_string(error.code);
  attributes["step"] = std::to_string(error.code);
  if (!error.message.empty()) attributes["errorMsg"] = error.message;
  if (isVanyxApp() || isHalvineApp()) {
    const auto ssid = VanyxSDKUtil::vanyxsdk_currentWifiSSID();
    // rfind with position 0 matches only at the start of the network name. isHotPot is a real
    // boolean, unlike the "1"/"0" flags, and is absent when the prefix does not match.
    if (ssid && ssid->rfind("Halvine", 0) == 0) attributes["isHotPot"] = true;
  }
  wifiAnalyticsExtend(attributes, configuration_);
  return attributes;
}

// The model alone decides the outcome: a non-null one records a success, null a failure.
// Attributes are taken by value, so the additions below stay out of the caller's copy.
void VanyxSmartBLEWifiActivator::logEvent(Value attributes, const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  // A result ends the two-step road's wait as well.
  delayed_.cancel("connectAndQueryWifiListTimeout");
  if (VanyxSDKUtil::isDomesticApp(VanyxSmartSDK::sharedInstance().appKey())) {
    // An empty name is sent as "-", so the key is present either way.
    attributes["router_ssid"] = router_ssid_.empty() ? std::string("-") : router_ssid_;
  }
  if (model) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, " --- dual-mode network config success {}", model->devId());
    // The mini-program event builds its own small set, so the capability, router_ssid and extra
    // parameters gathered in attributes do not reach it. Its currentTime is a number, not text.
    if (miniProgramPair_) {
      miniProgramEvent("vanyx_4v4joouknrqeutegxefmbghwqbssd66m",
                       Value{{"token", eventToken()}, {"uuid", model->uuid()}, {"pid", model->productId()},
                             {"currentTime", wifiAnalyticsNowMs()}});
    } else {
      pointHelper_->pairSuccessWithAttributes(attributes);
    }
    return;
  }
  VANYX_LOGE(kVanyxSmartBLEKitLogModule, " --- dual-mode network config failure {}",
             vanyxsdk_toString(attributes.value("errorCode", Value())));
  if (miniProgramPair_) {
    miniProgramEvent("vanyx_kkx0okfir6m4ll05oywpl1g2tjzpwkgw",
                     Value{{"token", eventToken()}, {"uuid", uuid_}, {"pid", pid_},
                           {"errorCode", attributes.value("errorCode", Value(""))},
                           {"errorMsg", attributes.value("step", Value(""))}, {"currentTime", wifiAnalyticsNowMs()}});
  } else {
    pointHelper_->pairFailWithAttributes(attributes);
  }
}

void VanyxSmartBLEWifiActivator::logEventWithDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  // Without this return a null model would reach logEvent and be recorded as a failure.
  if (!model) return;
  Value attributes = attributesSuccessWithDeviceModel(*model);
  // Set after the extra parameters were merged, so the model's capability wins over one of theirs.
  attributes["capability"] = model->capability();
  logEvent(attributes, model);
}

// Produces two records for one failure: the result record, then the closing "error" track event,
// whose msg is the code as text, such as "148".
void VanyxSmartBLEWifiActivator::configTrackWithError(const VanyxError& error, const std::string& /*linkStep*/) {
  logEvent(attributesWithError(error), nullptr);
  track(Value{{"type", type_}, {"config_result", "failure"}, {"token", eventToken()}, {"msg", std::to_string(error.code)}},
        "error", "end");
}

// The step travels apart from the attributes, and identifier_ goes with every event sent through
// here.
void VanyxSmartBLEWifiActivator::track(const Value& attributes, std::string_view step, std::string_view trackType) const {
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxBLEWifiTrackEvent, attributes, Value{{"step", step}}, trackType,
                                                identifier_);
}

void VanyxSmartBLEWifiActivator::trackStep(std::string_view step, std::string_view trackType) const {
  Value attributes{{"type", type_}};
  // The token request comes before there is a token to report, so this step's event omits the key.
  if (step != "start_get_token") attributes["token"] = eventToken();
  track(attributes, step, trackType);
}

// pairId and type are written last and replace whatever the caller passed; the type is fixed here
// and does not follow type_.
void VanyxSmartBLEWifiActivator::miniProgramEvent(std::string_view event, Value attributes) const {
  attributes["pairId"] = miniPairId_;
  attributes["type"] = "wifi_config_ble_wifi_7";
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, attributes);
}

}  // namespace vanyx
