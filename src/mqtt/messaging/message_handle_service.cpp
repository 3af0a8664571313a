/*
 * Sends device messages and link messages to the MQTT channel, subscribes and unsubscribes device
 * topics, and turns connection reports into a network flag. load() ties the sign-in and sign-out
 * notifications to actions on the main queue; a sign-in marks the connection as opening until a
 * connect-state report, a missing channel entry or the end of the session clears the mark.
 * Publishing and subscribing go through the functions held in channelOps(), which may be unset: a
 * publish then fails with an error, while a subscription is skipped silently. Sign-out also
 * empties the sub-device DP cache that the dispatcher fills from reports.
 */
#include "mqtt/messaging/message_handle_service.h"

#include <fmt/format.h>

#include <cstdio>

#include "foundation/never_destroyed.h"
#include "sdk/channel_reg_entry_protocol.h"
#include "sdk/session_end.h"
#include "sdk/user_notifications.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/anti_replay_service.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/redact.h"
#include "foundation/safe_id.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "mqtt/codec/publish_message_model.h"
#include "mqtt/messaging/connection_opening.h"
#include "mqtt/messaging/messaging_util.h"
#include "sdk/module_router.h"

namespace vanyx {

namespace {

// Templates of the device topics, in subscription order.
constexpr std::string_view kDeviceInTemplate = "smart/mb/in/${deviceId}";
// topicsForDevice expands these for attribute bit 1, and handleLinkMessage recognises the messages
// by the same three endings. A topic added here without a matching ending there would be
// subscribed but its messages dropped.
constexpr std::string_view kLinkTemplates[] = {
    "zvlink/${deviceId}/vanyx/property/report",
    "zvlink/${deviceId}/vanyx/event/trigger",
    "zvlink/${deviceId}/vanyx/action/execute_response",
};

VanyxError deviceCoreError(int64_t code, std::optional<int64_t> optCode = std::nullopt) {
  return vanyxDeviceCoreError(code, "system_error", optCode);
}

std::string replaceDeviceId(std::string_view tmpl, const std::string& devId) {
  std::string topic(tmpl);
  const std::string placeholder = "${deviceId}";
  // The search resumes after the inserted id, so an id that itself held the placeholder could not
  // keep the loop running forever.
  for (auto pos = topic.find(placeholder); pos != std::string::npos; pos = topic.find(placeholder, pos + devId.size())) {
    topic.replace(pos, placeholder.size(), devId);
  }
  return topic;
}

// The canonical text of a random (version 4) UUID, upper-case like the platform's.
std::string newUuidString() {
  Bytes b = vanyxsdk_randomBytes(16);
  // Byte 6 keeps its low four bits and gets version 4; byte 8 keeps its low six bits and gets the
  // variant bits. 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02X}", b[i]);
  }
  return out;
}

}  // namespace

std::shared_ptr<VanyxMessageHandleService> VanyxMessageHandleService::shared() {
  static const NeverDestroyed<std::shared_ptr<VanyxMessageHandleService>> instance(
      std::make_shared<VanyxMessageHandleService>());
  return *instance;
}

// Handed out by reference, so a function assigned at start-up is seen by later calls. An entry
// left unset tests false, which the methods below check before calling it.
VanyxMessageChannelOps& VanyxMessageHandleService::channelOps() {
  static NeverDestroyed<VanyxMessageChannelOps> ops;
  return *ops;
}

VanyxMessageHandleHooks& VanyxMessageHandleService::hooks() {
  static NeverDestroyed<VanyxMessageHandleHooks> h;
  return *h;
}

void VanyxMessageHandleService::load() {
  static std::once_flag once;
  // A second load() adds no further observers, which would otherwise run each login and logout
  // action twice. The tokens are kept in the shared instance.
  std::call_once(once, [] {
    auto self = shared();
    auto& center = NotificationCenter::defaultCenter();
    // The handlers hop to main whatever thread posted the notification.
    self->observers_.push_back(center.addObserver(std::string(kNotificationLoginSuccess), [](const Notification&) {
      // Marked before the login starts, so that what the host does right after signing in sees it.
      VanyxMqttConnectionOpening::sharedInstance().begin();
      mainQueue()->async([] { sharedInstance().loginAction(); });
    }));
    self->observers_.push_back(center.addObserver(std::string(kNotificationLogout), [](const Notification&) {
      mainQueue()->async([] { sharedInstance().logoutAction(); });
    }));
    // What waits for the connection hears of a sign-out before sign-out answers.
    vanyxsdk_addSessionEndAction([] { VanyxMqttConnectionOpening::sharedInstance().end(); });
  });
}

void VanyxMessageHandleService::loginAction() {
  auto entry = VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartChannelRegEntryProtocol>(
      kVanyxSmartChannelRegEntryProtocol);
  // The sign-in handler has already called begin(), and without an entry no login starts whose
  // connect-state report could end the opening, so it has to be ended on this path.
  if (!entry) {
    VANYX_LOGW(kVanyxMessagingLogModule, "[mqtt] no channel registration entry: registMQTT not called");
    VanyxMqttConnectionOpening::sharedInstance().end();  // no connection is being opened
    return;
  }
  entry->registMQTT();
}

void VanyxMessageHandleService::logoutAction() {
  if (auto& close = channelOps().closeForLogout) {
    close();
  } else {
    VANYX_LOGW(kVanyxMessagingLogModule, "[mqtt] no MQTT channel bound: nothing to close");
  }
  // Runs whether or not a channel is bound, so DPs held for one session's sub-devices are not
  // applied in the next.
  removeNoFindSubDevDpsCache();
}

// --- Publishing ---------------------------------------------------------------------------------------------

void VanyxMessageHandleService::publishMessage(const Value& message, const std::string& devId, int64_t protocol,
                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  if (message.is_null() || devId.empty() || !vanyxsdk_isSafeId(devId)) {
    VANYX_LOGE(kVanyxMessagingLogModule, "publish fail.(no devId/msg): {}, {}", devId, protocol);
    if (failure) failure(deviceCoreError(VanyxDeviceCoreErrorMissingInput));
    return;
  }
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  // An uncached device gives an empty key and so fails the same way as a cached device without
  // one; the 0.0 version is then not used.
  const std::string localKey = model ? model->localKey() : std::string();
  const double pv = model ? model->pv() : 0.0;
  if (localKey.empty()) {
    VANYX_LOGE(kVanyxMessagingLogModule, "publish fail.(no key): {} {}", devId, protocol);
    if (failure) failure(deviceCoreError(VanyxDeviceCoreErrorNoLocalKey, kVanyxDpOptCodeNoLocalKey));
    return;
  }
  VANYX_LOGI(kVanyxMessagingLogModule, "use mqtt publish devId : {}, protocol : {}, body : {}, pv : {:.1f}", devId, protocol,
             vanyxsdk_redacted(message).dump(), pv);

  auto counters = VanyxAntiReplayService::sharedInstance().getReplayPublishModel(devId);
  // Counts up before the counters are copied into the model, so the message carries the new
  // number: with publishS at 7, this one goes out as 8. Below 2.2 the number is sent as it stands.
  if (pv >= 2.2 && counters) counters->incrementPublishS();

  VanyxSmartPublishMessageModel publish;
  publish.setBody(message);
  publish.setDevId(devId);
  publish.setLocalKey(localKey);
  // The inner cast drops the fraction, so 1700000000.9 is sent as 1700000000.
  publish.setTime(static_cast<double>(static_cast<int64_t>(vanyxsdk_serverTimeIntervalSince1970())));
  publish.setProtocol(protocol);
  publish.setPv(pv);
  if (counters) {
    publish.setPublishR(counters->publishR());
    publish.setPublishS(counters->publishS());
  }

  // Rebuilds the channel's error instead of changing it, since it arrives as const. Domain, code
  // and message stay the same; user info that is not a dictionary is replaced by an empty one so
  // that the option code can be added.
  VanyxFailureError wrapped = [failure](const VanyxError& error) {
    if (!failure) return;
    Value userInfo = error.userInfo.is_object() ? error.userInfo : Value::object();
    if (error.failureReason() == "mqtt_encode_fail") {
      userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = kVanyxDpOptCodeEncodeFail;
    }
    failure(VanyxError(error.domain, error.code, error.message, userInfo));
  };
  auto& publishOp = channelOps().publishMessageWithMessageModel;
  if (!publishOp) {
    // Goes through the wrapper too, which copes with an empty failure handler; no option code is
    // added, as the reason is not an encoding failure.
    wrapped(VanyxError(std::string(kVanyxErrorDomain), 1501, "no MQTT channel"));
    return;
  }
  publishOp(publish, std::string(kVanyxTopicDeviceOut) + devId, std::move(success), std::move(wrapped));
}

void VanyxMessageHandleService::publishVanyxMessage(const Value& message, const std::string& devId,
                                                    const std::string& topic, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  // A payload that is not a dictionary cannot fill "data": refused like a missing one.
  const Value* data = vanyxsdk_toDictionary(message);
  if (!vanyxsdk_isSafeId(devId) || topic.empty() || data == nullptr) {
    if (failure) failure(deviceCoreError(VanyxDeviceCoreErrorMissingInput));
    return;
  }
  const auto t = static_cast<int64_t>(vanyxsdk_serverTimeIntervalSince1970());
  Value link = Value::object();
  link["time"] = t;
  // `data` points into the caller's message, so this copies the dictionary and leaves the message
  // untouched.
  link["data"] = *data;
  // The time alone would repeat for messages sent within one second; the random UUID keeps the
  // hashed text different for each.
  link["msgId"] = vanyxsdk_md5String(fmt::format("{}{}", t, newUuidString()));
  const std::string text = link.dump();
  VANYX_LOGI(kVanyxMessagingLogModule, "use mqtt publish vanyx message. topic: {} data: {}", topic, vanyxsdk_redactedJSONString(text));
  auto& publishOp = channelOps().publishMessage;
  if (!publishOp) {
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "no MQTT channel"));
    return;
  }
  // The bytes are the JSON text itself: unlike publishMessage, this path looks up neither the
  // local key nor the payload version.
  publishOp(Bytes(text.begin(), text.end()), topic, std::move(success), std::move(failure));
}

// --- Subscriptions ------------------------------------------------------------------------------------------

std::vector<std::string> VanyxMessageHandleService::topicsForDevice(const std::string& devId, int64_t mqttTopicAttr) {
  std::vector<std::string> topics;
  // The bits are independent: attribute 1 gives one topic, 2 gives three, 3 gives all four with
  // the "in" topic first, and 0 gives none, which makes subscribeForDeviceModel return early.
  if (mqttTopicAttr & 1) topics.push_back(replaceDeviceId(kDeviceInTemplate, devId));
  if (mqttTopicAttr & 2) {
    for (auto tmpl : kLinkTemplates) topics.push_back(replaceDeviceId(tmpl, devId));
  }
  return topics;
}

void VanyxMessageHandleService::subscribeForDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return;
  const std::string devId = model->devId();
  if (!vanyxsdk_isSafeId(devId)) {
    VANYX_LOGE(kVanyxMessagingLogModule, "[mqtt] device id not usable in a topic: {}", devId);
    return;
  }
  auto communication = model->communication();
  const auto topics = topicsForDevice(devId, communication ? communication->mqttTopicAttr() : 0);
  if (topics.empty()) return;
  // Built once and passed with each topic. An empty id or key is left out rather than sent as an
  // empty string, while "pv" is always present.
  Value devInfo = Value::object();
  if (!devId.empty()) devInfo["gwId"] = devId;
  if (const auto key = model->localKey(); !key.empty()) devInfo["localKey"] = key;
  devInfo["pv"] = model->pv();
  auto& subscribe = channelOps().subscribeToTopic;
  if (!subscribe) return;
  for (const auto& topic : topics) subscribe(topic, devInfo, nullptr, nullptr);
}

void VanyxMessageHandleService::unsubscribeForDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return;
  const std::string devId = model->devId();
  if (!vanyxsdk_isSafeId(devId)) return;
  auto communication = model->communication();
  auto& unsubscribe = channelOps().unsubscribeToTopic;
  if (!unsubscribe) return;
  // The list is worked out again from the model's present attribute, so it matches what was
  // subscribed only while that attribute is unchanged.
  for (const auto& topic : topicsForDevice(devId, communication ? communication->mqttTopicAttr() : 0)) {
    unsubscribe(topic, nullptr, nullptr);
  }
}

// --- Network flag -------------------------------------------------------------------------------------------

void VanyxMessageHandleService::mqttChannelConnectState(VanyxSmartMQTTChannel& /*channel*/, int state,
                                                        const std::optional<VanyxError>& error) {
  handleConnectState(state, error);
}

void VanyxMessageHandleService::handleConnectState(int state, const std::optional<VanyxError>& error) {
  // Set before the error is looked at, so that a no-network error in the same report wins. State 4
  // without an error leaves the flag as it was.
  if (state != 4) hasNetwork_ = true;
  if (error) {
    VANYX_LOGI(kVanyxMessagingLogModule, "mqtt FailedWithError:{} {} {}", error->domain, error->code, error->message);
    const int64_t code = error->code;
    // The two code sets do not mix: 50 clears the flag in other domains but not in this one, and
    // 25 clears it only here.
    if (error->domain == "com.vanyx.quic") {
      if (code == -998 || code == 25) hasNetwork_ = false;
    } else if (code == 50 || code == 2 || code == 51 || code == 61 || code == 60) {
      hasNetwork_ = false;
    }
  }
  // Read once, so the log line and the notification carry the same value even if another report
  // changes the flag meanwhile.
  const bool flag = hasNetwork_.load();
  VANYX_LOGI(kVanyxMessagingLogModule, "current mqtt has network: {}", flag ? 1 : 0);
  // What waited for a sign-in's connection reads the flag this report set.
  VanyxMqttConnectionOpening::sharedInstance().end();
  Value userInfo = Value::object();
  userInfo["hasNetwork"] = flag;
  userInfo["connectState"] = state;
  if (error) userInfo["error"] = vanyxsdk_errorValue(*error);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMQTTNetworkChange, nullptr, userInfo);
}

// --- Topic helpers ------------------------------------------------------------------------------------------

bool VanyxMessageHandleService::isUserTopic(std::string_view topic) {
  // Defined by exclusion, so data-channel topics ("m/m/i/") and link topics ("zvlink/") also count
  // as user topics.
  return !(topic.starts_with(kVanyxTopicDeviceIn) || topic.starts_with(kVanyxTopicDeviceOut) ||
           topic.starts_with(kVanyxTopicHome) || topic.starts_with(kVanyxTopicGroup));
}

bool VanyxMessageHandleService::isDataChannelTopic(std::string_view topic) {
  return topic.starts_with(kVanyxTopicDataChannel);
}

bool VanyxMessageHandleService::isVanyxLinkTopic(std::string_view topic) { return topic.starts_with(kVanyxTopicLink); }

std::string VanyxMessageHandleService::standardMacString2MacString(std::string_view mac) {
  std::string out;
  for (char c : mac) {
    // Only colons are dropped; other separators stay, so "aa-bb" becomes "AA-BB". The cast to
    // unsigned char matters because toupper is undefined for negative values.
    if (c == ':') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The observers installed by load() stay registered, since its once flag cannot be reset and they
// would not be added again.
void VanyxMessageHandleService::resetForTesting() {
  hasNetwork_ = false;
  VanyxMqttConnectionOpening::sharedInstance().resetForTesting();
  removeNoFindSubDevDpsCache();
}

}  // namespace vanyx
