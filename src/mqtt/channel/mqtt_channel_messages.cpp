// The message side of VanyxSmartMQTTChannel: topic bookkeeping, subscribe, unsubscribe, the two publish
// paths, the publish-acknowledgement watchdog and the decoding and delivery of received messages.
#include <fmt/format.h>

#include <cmath>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/gcd_timer.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "foundation/value_convert.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_event_util.h"
#include "mqtt/channel/mqtt_topic_check.h"
#include "mqtt/codec/core_mq_model.h"
#include "mqtt/codec/error_vanyx_mqtt.h"
#include "mqtt/codec/publish_message_model.h"
#include "mqtt/codec/response_message_model.h"
#include "platform/mqtt/mqtt_packet.h"
#include "platform/mqtt/mqtt_session.h"
#include "foundation/json.h"

namespace vanyx {

namespace {
constexpr double kPubAckCheckSeconds = 5.0;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

bool isNaN(const Value& v) { return v.is_number_float() && std::isnan(v.get<double>()); }

// A JSON object that the codec can write: no NaN or infinite number at any depth.
bool isValidJSONObject(const Value& v, bool top = true) {
  if (top && !v.is_object()) return false;
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) {
      if (!isValidJSONObject(item, false)) return false;
    }
  }
  return true;
}

void failOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

void succeed(const VanyxSuccessHandler& success) {
  if (success) vanyxsdk_dispatch_async_on_main_thread([success] { success(); });
}

// A topic that an id bent out of shape (a wildcard, a NUL, "..", an extra level) never reaches the broker.
bool refuseUnsafeTopic(const std::string& topic, const VanyxFailureError& failure) {
  if (vanyxsdk_isSafeTopic(topic)) return false;
  VANYX_LOGE(kVanyxMQTTChannelLogModule, "refused the unsafe topic {}", topic);
  failOnMain(failure, vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "invalid topic"));
  return true;
}

}  // namespace

std::optional<std::string> VanyxMQTopicHelper::subscribeTopicForPublish(const std::string& topic) {
  if (topic.empty()) return std::nullopt;
  if (topic.starts_with("smart/mb/out/")) return replaceAll(topic, "smart/mb/out/", "smart/mb/in/");
  if (topic.starts_with("qel/mb/out")) return replaceAll(topic, "qel/mb/out/", "qel/mb/in/");
  return std::nullopt;
}

Value VanyxSmartMQTTChannel::messageBodyFilter(const Value& body) {
  if (body.is_object()) {
    Value out = Value::object();
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (isNaN(it.value())) continue;
      out[it.key()] = messageBodyFilter(it.value());
    }
    return out;
  }
  if (body.is_array()) {
    Value out = Value::array();
    for (const auto& item : body) {
      if (!isNaN(item)) out.push_back(messageBodyFilter(item));
    }
    return out;
  }
  return body;
}

bool VanyxSmartMQTTChannel::hasSubscribedTopic(const std::string& topic) const {
  if (subscribeFailedList_.find(topic)) return false;
  return subscribeSuccessList_.find(topic).has_value();
}

// --- Subscribe, unsubscribe -------------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::subscribeToTopic(const std::string& topic, const Value& devInfo,
                                             VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refuseUnsafeTopic(topic, failure)) return;
  if (connectState() != MqttSessionStatusConnected) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "subscribe topic {} fail.(not connected)", topic);
    failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTSubscribeFail));
    return;
  }
  std::string gwId = devInfo.is_object() && devInfo.contains("gwId") ? vanyxsdk_toString(devInfo["gwId"]) : "";
  if (auto corrector = deviceCorrector()) vanyxsdk_dispatch_async_on_main_thread([corrector, gwId] { corrector->correctDeviceInfo(gwId); });

  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  internalQueue_->async([weak, topic, devInfo, gwId, success, failure] {
    auto self = weak.lock();
    if (!self) return failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTSubscribeFail));
    if (devInfo.is_object() && !gwId.empty()) self->devInfo_.setObject(devInfo, gwId);
    VANYX_LOGD(kVanyxMQTTChannelLogModule, "try subscribe {}", topic);
    auto session = self->mqttSession();
    if (!session) return failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTSubscribeFail));
    session->subscribe(topic, 1, [weak, topic, success, failure](const std::optional<VanyxError>& error,
                                                                 const std::vector<uint8_t>& granted) {
      std::optional<VanyxError> result;
      const uint8_t first = granted.empty() ? 0 : granted.front();
      if (first >= 3) {
        result = error ? vanyxsdk_MQTTError(VanyxMQTTErrorSubscribeError, kVanyxMQTTSubscribeFail, *error)
                       : vanyxsdk_MQTTError(VanyxMQTTErrorSubscribeAck, kVanyxMQTTSubscribeFail,
                                            kVanyxMQTTSubscribeFailAck);
      } else if (error) {
        result = error;
      }
      auto self = weak.lock();
      if (result) {
        VANYX_LOGE(kVanyxMQTTChannelLogModule, "fail subscribe {}(error: {} {})", topic, result->code, result->message);
        if (self) self->subscribeFailedList_.setObject("1", topic);
        return failOnMain(failure, *result);
      }
      if (self) {
        self->subscribeFailedList_.removeObjectForKey(topic);
        self->subscribeSuccessList_.setObject("1", topic);
      }
      succeed(success);
    });
  });
}

void VanyxSmartMQTTChannel::unsubscribeToTopic(const std::string& topic, VanyxSuccessHandler success,
                                               VanyxFailureError failure) {
  if (refuseUnsafeTopic(topic, failure)) return;
  if (connectState() != MqttSessionStatusConnected) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "unsubscribe fail.(not connected)");
    failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTUnsubscribeFail));
    return;
  }
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  internalQueue_->async([weak, topic, success, failure] {
    auto self = weak.lock();
    auto session = self ? self->mqttSession() : nullptr;
    if (!session) return failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTUnsubscribeFail));
    VANYX_LOGD(kVanyxMQTTChannelLogModule, "try unsubscribe {}", topic);
    self->subscribeSuccessList_.removeObjectForKey(topic);
    session->unsubscribe(topic, [topic, success, failure](const std::optional<VanyxError>& error) {
      if (error) {
        VANYX_LOGE(kVanyxMQTTChannelLogModule, "fail unsubscribe {}.({}, {})", topic, error->code, error->message);
        return failOnMain(failure, *error);
      }
      succeed(success);
    });
  });
}

void VanyxSmartMQTTChannel::reSubscribeTopic() {
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "resubscribe topic");
  for (const auto& topic : subscribeFailedList_.allKeys()) subscribeToTopic(topic, Value::object(), nullptr, nullptr);
}

bool VanyxSmartMQTTChannel::compensateSubscribeBeforePublish(const std::string& topic) {
  auto answerTopic = VanyxMQTopicHelper::subscribeTopicForPublish(topic);
  if (!answerTopic || hasSubscribedTopic(*answerTopic)) return false;
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, answerTopic] {
    if (auto self = weak.lock()) self->subscribeToTopic(*answerTopic, Value(), nullptr, nullptr);
  });
  return true;
}

// --- Publish ---------------------------------------------------------------------------------------------------

uint16_t VanyxSmartMQTTChannel::publishMessage(const Bytes& data, const std::string& topic,
                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refuseUnsafeTopic(topic, failure)) return 0;
  if (connectState() == MqttSessionStatusConnected) {
    compensateSubscribeBeforePublish(topic);
    return doPublish(data, topic, std::move(success), std::move(failure));
  }
  tryExtraAwake();
  vanyxsdk_dispatch_async_on_main_thread([failure] {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "publish fail.(not connected)");
    if (failure) failure(vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTPublishFail));
  });
  return 0;
}

void VanyxSmartMQTTChannel::publishMessageWithMessageModel(const VanyxSmartPublishMessageModel& model,
                                                           const std::string& topic, VanyxSuccessHandler success,
                                                           VanyxFailureError failure) {
  if (refuseUnsafeTopic(topic, failure)) return;
  if (connectState() != MqttSessionStatusConnected) {
    tryExtraAwake();
    vanyxsdk_dispatch_async_on_main_thread([failure] {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "publish fail.(not connected pre)");
      if (failure) failure(vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTPublishFail));
    });
    return;
  }
  const bool compensated = compensateSubscribeBeforePublish(topic);
  const double start = Clock::wallSecondsSince1970();
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  internalQueue_->async([weak, model, topic, success, failure, compensated, start] {
    auto self = weak.lock();
    if (!self) return failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTPublishFail));
    Value body = model.body();
    if (!isValidJSONObject(body)) {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "invalid msg body: {} {}", topic, model.protocol());
      body = messageBodyFilter(body);
    }
    auto payload = VanyxCoreMQModel::encodePayload(model.pv(), model.devId(), body, Value(model.localKey()),
                                                   model.protocol(), model.time(), model.publishS(), model.publishR());
    if (!payload) {
      const std::string devId = model.devId();
      vanyxsdk_dispatch_async_on_main_thread([devId, failure] {
        VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt send fail. data nil, devId: {}", devId);
        if (failure) failure(vanyxsdk_MQTTError(VanyxMQTTErrorEncode, kVanyxMQTTPublishFail, kVanyxMQTTEncodeFail));
      });
      return;
    }
    auto sent = [success] {
      VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt send success");
      if (success) success();
    };
    uint16_t messageId = self->doPublish(*payload, topic, sent, failure);
    if (messageId != 0) {
      self->eventUtil_->recordSendMsgDate(messageId, VanyxMQTTEventTimeKeyPubStart, start);
      self->eventUtil_->recordSendMsgDate(messageId, model.protocol(), compensated);
    }
  });
}

uint16_t VanyxSmartMQTTChannel::doPublish(const Bytes& data, const std::string& topic, VanyxSuccessHandler success,
                                          VanyxFailureError failure) {
  auto session = mqttSession();
  if (!session) {
    failOnMain(failure, vanyxsdk_MQTTError(VanyxMQTTErrorRefused, kVanyxMQTTPublishFail));
    return 0;
  }
  uint16_t messageId = session->publish(data, topic, false, 1, [success, failure](const std::optional<VanyxError>& error) {
    vanyxsdk_dispatch_async_on_main_thread([error, success, failure] {
      if (error) {
        VANYX_LOGE(kVanyxMQTTChannelLogModule, "publish fail.({}, {})", error->code, error->message);
        if (failure) failure(vanyxsdk_MQTTError(VanyxMQTTErrorPublish, kVanyxMQTTPublishFail, *error));
      } else if (success) {
        success();
      }
    });
  });
  return messageId;
}

// --- Publish-acknowledgement watchdog (analytics only: it never fails a publish) -----------------------------

// Armed on the channel's queue just before the PUBLISH is written (see sessionSending), so that its PUBACK,
// handled on the same queue, always finds the check to cancel.
void VanyxSmartMQTTChannel::startPubAckCheck(uint16_t messageId) {
  if (!(pubAckTimout_ > 0) || !eventPubAckEnable_) return;
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  verbose(fmt::format("mq check pub_ack: {}", messageId));
  auto timer = VanyxGCDTimer::scheduledTimerWithTimeInterval(kPubAckCheckSeconds, false, mainQueue(), [weak, messageId] {
    if (auto self = weak.lock()) self->pubAckCheckFired(messageId);
  });
  std::shared_ptr<VanyxGCDTimer> replaced;
  {
    std::lock_guard lock(timerMutex_);
    for (auto& [id, check] : pubAckChecks_) {
      if (id == messageId) replaced = std::exchange(check, timer);
    }
    if (!replaced) pubAckChecks_.emplace_back(messageId, timer);
  }
  if (replaced) replaced->invalidate();
}

void VanyxSmartMQTTChannel::stopPubAckCheck(uint16_t messageId) {
  if (!(pubAckTimout_ > 0) || !eventPubAckEnable_) return;
  verbose(fmt::format("mq rev pub_ack: {}", messageId));
  std::shared_ptr<VanyxGCDTimer> check;
  {
    std::lock_guard lock(timerMutex_);
    for (auto it = pubAckChecks_.begin(); it != pubAckChecks_.end(); ++it) {
      if (it->first == messageId) {
        check = it->second;
        pubAckChecks_.erase(it);
        break;
      }
    }
  }
  if (check) check->invalidate();
}

void VanyxSmartMQTTChannel::pubAckCheckFired(uint16_t messageId) {
  {
    std::lock_guard lock(timerMutex_);
    std::erase_if(pubAckChecks_, [messageId](const auto& entry) { return entry.first == messageId; });
  }
  if (!(pubAckTimout_ > 0)) return;
  VANYX_LOGW(kVanyxMQTTChannelLogModule, "mq pub_ack timeout: {}", messageId);
  eventUtil_->pubAckTimeout(true, messageId);
}

// --- Packets of the session ------------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::sessionSending(uint64_t tag, const MqttPacket& packet) {
  if (!isCurrentSession(tag)) return;
  if (debugVerboss_ && (packet.type == MqttPacketType::Publish || packet.type == MqttPacketType::Puback ||
                        packet.type == MqttPacketType::Pingreq || packet.type == MqttPacketType::Pingresp)) {
    verbose(fmt::format("mq sending, type:{} qos:{} duped:{} mid:{}", static_cast<int>(packet.type), packet.qos,
                        packet.dup ? 1 : 0, packet.messageId));
  }
  switch (packet.type) {
    case MqttPacketType::Connect:
      eventUtil_->setPubConnectTime(Clock::wallSecondsSince1970());
      break;
    case MqttPacketType::Pingreq:
      eventUtil_->setLastSendPingTime(Clock::wallSecondsSince1970());
      startPingAckTimer();
      break;
    case MqttPacketType::Publish:
      if (packet.messageId != 0) {
        eventUtil_->recordSendMsgDate(packet.messageId, VanyxMQTTEventTimeKeyPubEnd);
        startPubAckCheck(packet.messageId);
      }
      break;
    default:
      break;
  }
}

void VanyxSmartMQTTChannel::sessionReceived(uint64_t tag, const MqttPacket& packet) {
  if (!isCurrentSession(tag)) return;
  if (debugVerboss_ && (packet.type == MqttPacketType::Publish || packet.type == MqttPacketType::Puback ||
                        packet.type == MqttPacketType::Pingreq || packet.type == MqttPacketType::Pingresp)) {
    verbose(fmt::format("mq rev, type:{} qos:{} duped:{} mid:{}", static_cast<int>(packet.type), packet.qos,
                        packet.dup ? 1 : 0, packet.messageId));
  }
  switch (packet.type) {
    case MqttPacketType::Connack:
      eventUtil_->setRevConnackTime(Clock::wallSecondsSince1970());
      break;
    case MqttPacketType::Pingresp:
      eventUtil_->pingAckTimeout(false);
      stopPingAckTimer();
      break;
    case MqttPacketType::Puback:
      if (packet.messageId != 0) {
        eventUtil_->recordSendMsgDate(packet.messageId, VanyxMQTTEventTimeKeyPubAcked);
        eventUtil_->pubAckTimeout(false, packet.messageId);
        stopPubAckCheck(packet.messageId);
      }
      break;
    default:
      break;
  }
}

void VanyxSmartMQTTChannel::sessionDelivered(uint64_t tag, uint16_t messageId, const std::string& topic) {
  if (!isCurrentSession(tag)) return;
  verbose(fmt::format("mq delivered: {}, topic:{}", messageId, topic));
}

// --- Receiving -------------------------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::sessionMessage(uint64_t tag, const Bytes& data, const std::string& topic, uint16_t) {
  if (!isCurrentSession(tag)) return;
  receiveMessage(data, topic);
}

void VanyxSmartMQTTChannel::receiveMessage(const Bytes& data, const std::string& topic) {
  auto delegates = safeGetDelegates();
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, delegates, data, topic] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& d : delegates) d->mqttChannelDidReceiveOriginData(*self, data, topic);
  });

  const size_t slash = topic.rfind('/');
  const std::string lastComponent = slash == std::string::npos ? topic : topic.substr(slash + 1);
  const Value info = devInfo_.objectForKey(lastComponent);
  const Value localKey = info.is_object() && info.contains("localKey") ? info["localKey"] : Value();
  std::optional<VanyxCoreMQResponse> response;
  if (topic.starts_with("smart/mb/in/") || topic.starts_with("smart/mb/out/") || topic.starts_with("m/dg/")) {
    double pv = info.is_object() && info.contains("pv") ? vanyxsdk_toDouble(info["pv"]) : 0;
    response = VanyxCoreMQModel::decodePayloadData(data, topic, pv, localKey);
  } else if (topic.starts_with("m/m/i/")) {
    response = VanyxCoreMQModel::decodeDataChannelFrame(data, topic, localKey);
  } else if (!topic.starts_with("zvlink/")) {
    response = VanyxCoreMQModel::decodePayloadData(data, topic, 0, Value(""));
  } else {
    VanyxCoreMQResponse link;
    link.setProtocol(-1);
    const size_t first = topic.find('/');
    std::string id;
    if (first != std::string::npos) {
      const size_t second = topic.find('/', first + 1);
      id = topic.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    link.setDevId(id);
    link.setGwId(id);
    Value parsed = vanyxsdk_objectFromJSONData(data).value_or(Value());
    link.setS(-1);
    link.setR(-1);
    if (parsed.is_object() && parsed.contains("time")) link.setTime(static_cast<double>(vanyxsdk_toInt(parsed["time"])));
    link.setData(std::move(parsed));
    response = std::move(link);
  }

  if (!response) {
    if (!topic.starts_with("qel/mb/in/")) {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "no mqtt message. data : {}, topic : {}, devInfo : {}", vanyxsdk_hexString(data), topic,
                 vanyxsdk_redacted(info).dump());
    }
    return;
  }
  vanyxsdk_dispatch_async_on_main_thread([weak, delegates, response = std::move(*response), topic] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& d : delegates) {
      auto model = std::make_shared<VanyxSmartResponseMessageModel>(VanyxSmartResponseMessageModel::fromResponse(response));
      d->mqttChannelDidReceiveMessage(*self, model, topic);
    }
  });
}

}  // namespace vanyx
