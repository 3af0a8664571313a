#include "mqtt/channel/mqtt_event_util.h"

#include <fmt/format.h>

#include <cmath>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sdk_log_utils.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_concurrent_transport.h"
#include "mqtt/channel/mqtt_tcp_ssl_transport.h"
#include "mqtt/codec/core_mq_model.h"
#include "platform/mqtt/mqtt_session.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {
// Times at or before the start of 2001 count as not set.
constexpr double kValidTime = 978307200;

double now() { return Clock::wallSecondsSince1970(); }

// Milliseconds, rounded as "%.lf" prints them.
int64_t roundedMs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1000)); }

std::string networkStatus() { return VanyxNetworkStatusListener::sharedInstance().networkStatus(); }

}  // namespace

struct VanyxMQTTEventUtil::Transports {
  std::shared_ptr<VanyxSmartMQTTConfigModel> config;
  std::shared_ptr<MqttSession> session;
  std::shared_ptr<VanyxMQTTConcurrentTransport> concurrent;
  std::shared_ptr<VanyxMQTTTCPSSLTransport> tcp;
  std::shared_ptr<MqttTransport> deciding;
};

VanyxMQTTEventUtil& VanyxMQTTEventUtil::sharedInstance() { return VanyxSmartMQTTChannel::sharedInstance().eventUtil(); }

VanyxMQTTEventUtil::VanyxMQTTEventUtil(std::weak_ptr<VanyxSmartMQTTChannel> channel)
    : channel_(std::move(channel)), launchDate_(now()) {}

VanyxMQTTEventUtil::Transports VanyxMQTTEventUtil::transports() const {
  Transports t;
  auto channel = channel_.lock();
  if (!channel) return t;
  t.config = channel->mqttConfig();
  t.session = channel->mqttSession();
  if (!t.session) return t;
  t.concurrent = std::dynamic_pointer_cast<VanyxMQTTConcurrentTransport>(t.session->transport());
  if (!t.concurrent) return t;
  t.tcp = t.concurrent->tcpTransport();
  t.deciding = t.concurrent->transport();
  return t;
}

std::string VanyxMQTTEventUtil::clientId() const {
  auto channel = channel_.lock();
  auto config = channel ? channel->mqttConfig() : nullptr;
  return config ? config->clientId : std::string();
}

void VanyxMQTTEventUtil::createSequenceNumber() {
  std::lock_guard lock(mutex_);
  sequenceNumber_ = vanyxsdk_randomUInt64();
}

void VanyxMQTTEventUtil::connectStartEvent() {
  std::lock_guard lock(mutex_);
  times_.startTime = now();
  times_.endTime = 0;
  times_.pubConnectTime = 0;
  times_.revConnackTime = 0;
}

void VanyxMQTTEventUtil::connectFinishedEvent() {
  Transports t = transports();
  if (!t.concurrent || !t.deciding) return;
  if (t.tcp && t.tcp->state() < MqttTransportOpen) return;
  int status = t.session->status();
  if (status < MqttSessionStatusConnected || status == MqttSessionStatusDisconnecting) return;

  std::lock_guard lock(mutex_);
  Value attributes = Value::object();
  const bool tcpDecided = t.deciding == t.tcp;
  if (tcpDecided) {
    attributes["port"] = t.tcp->port();
    attributes["ssl"] = t.config ? t.config->useSSL : false;
    attributes["host"] = t.tcp->host();
    attributes["clientId"] = t.config ? t.config->clientId : std::string();
    attributes["sequenceNumber"] = sequenceNumber_;
    attributes["ip"] = t.tcp->serverIp().value_or("");
  }
  if (tcpError_) {
    attributes["tcpErrorCode"] = tcpError_->code;
    attributes["tcpErrorMessage"] = tcpError_->message;
  }
  if (mqttError_ && tcpDecided) {
    attributes["tcpErrorCode"] = mqttError_->code;
    attributes["tcpErrorMessage"] = mqttError_->message;
  }
  if (auto status = networkStatus(); !status.empty()) attributes["networkStatus"] = status;

  if (mqttEvent_ == MqttSessionEventConnectionRefused || mqttEvent_ == MqttSessionEventConnectionError ||
      mqttEvent_ == MqttSessionEventProtocolError) {
    times_.lastMqttConnectedDate = 0;
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxMQTTEventConnectFailure, attributes);
  } else if (mqttEvent_ == MqttSessionEventConnected) {
    auto ms = [](double d) { return static_cast<int64_t>(d * 1000); };
    if (t.tcp) {
      double start = t.tcp->connectStartTime();
      double decoder = t.tcp->decoderOpenTime();
      double encoder = t.tcp->encoderOpenTime();
      double later = std::max(decoder, encoder);
      if (later > start && start > kValidTime) {
        attributes["connectTime"] = ms(later - start);
        attributes["sslTime"] = ms(later - start);
        if (decoder > kValidTime && encoder > kValidTime) attributes["coderTime"] = ms(later - std::min(decoder, encoder));
      }
    }
    const Times& x = times_;
    if (x.revConnackTime - x.pubConnectTime > 0 && x.pubConnectTime > kValidTime)
      attributes["ackTime"] = ms(x.revConnackTime - x.pubConnectTime);
    if (x.endTime - x.startTime > 0 && x.startTime > kValidTime) attributes["totalTime"] = ms(x.endTime - x.startTime);
    if (x.endTime - x.firstStartTime > 0 && x.firstStartTime > kValidTime)
      attributes["consumeTime"] = ms(x.endTime - x.firstStartTime);
    times_.lastMqttConnectedDate = now();
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "=== mqtt connect === {}", attributes.dump());
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxMQTTEventConnectSuccess, attributes);
  }
  tcpError_.reset();
  mqttError_.reset();
  times_.startTime = times_.endTime = times_.pubConnectTime = times_.revConnackTime = times_.firstStartTime = 0;
}

void VanyxMQTTEventUtil::disconnectEvent() {
  Transports t = transports();
  if (!t.concurrent || !t.deciding) return;
  std::lock_guard lock(mutex_);
  Value attributes = Value::object();
  if (t.deciding == t.tcp) {
    attributes["port"] = t.tcp->port();
    attributes["ssl"] = t.config ? t.config->useSSL : false;
    attributes["host"] = t.tcp->host();
    attributes["ip"] = t.tcp->serverIp().value_or("");
    attributes["clientId"] = t.config ? t.config->clientId : std::string();
    attributes["sequenceNumber"] = sequenceNumber_;
    attributes["closeFrom"] = mqttEvent_ == MqttSessionEventConnectionClosedByBroker ? "server" : "client";
    const std::optional<VanyxError>& error = tcpError_ ? tcpError_ : mqttError_;
    if (error) {
      attributes["tcpErrorCode"] = error->code;
      attributes["tcpErrorMessage"] = error->message;
    }
  }
  attributes["networkStatus"] = networkStatus();
  if (mqttEvent_ == MqttSessionEventConnectionClosedByBroker || mqttEvent_ == MqttSessionEventConnectionClosed) {
    times_.lastMqttConnectedDate = 0;
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxMQTTEventDisconnect, attributes);
  }
}

void VanyxMQTTEventUtil::pingAckTimeout(bool timeout) {
  Value attributes = {{"type", "ping_ack"}, {"timeout", timeout ? "1" : "0"}};
  const double current = now();
  if (timeout) {
    Transports t = transports();
    std::lock_guard lock(mutex_);
    attributes["host"] = t.concurrent ? t.concurrent->host() : std::string();
    attributes["ip"] = t.tcp ? t.tcp->serverIp().value_or("") : std::string();
    attributes["app_life"] = fmt::format("{:.0f}", current - launchDate_);
    attributes["mq_life"] = fmt::format("{:.0f}", current - times_.lastMqttConnectedDate);
    times_.lastSendPingTime = 0;
  } else {
    std::lock_guard lock(mutex_);
    attributes["time"] = roundedMs(current - times_.lastSendPingTime);
    times_.lastSendPingTime = 0;
  }
  std::string id = clientId();
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentify(kVanyxMQTTEventAck, attributes, kVanyxMQTTEventAckIdentify, 30,
                                                   [id](const Value& collected) {
                                                     return Value{{"data", collected}, {"clinetId", id}};
                                                   });
}

void VanyxMQTTEventUtil::pubAckTimeout(bool timeout, uint16_t msgId) {
  Value attributes = {{"type", "pub_ack"}, {"timeout", timeout ? "1" : "0"}};
  const double current = now();
  std::string host;
  std::string ip;
  if (timeout) {
    Transports t = transports();
    host = t.concurrent ? t.concurrent->host() : std::string();
    ip = t.tcp ? t.tcp->serverIp().value_or("") : std::string();
    std::lock_guard lock(mutex_);
    attributes["mid"] = msgId;
    attributes["app_life"] = fmt::format("{:.0f}", current - launchDate_);
    attributes["mq_life"] = fmt::format("{:.0f}", current - times_.lastMqttConnectedDate);
  }
  Value record = safeGetSendMsgDate(msgId);
  auto timeOf = [&](std::string_view key) {
    return record.is_object() && record.contains(key) && record[std::string(key)].is_number()
               ? record[std::string(key)].get<double>()
               : 0.0;
  };
  double start = timeOf(VanyxMQTTEventTimeKeyPubStart);
  double end = timeOf(VanyxMQTTEventTimeKeyPubEnd);
  double acked = timeOf(VanyxMQTTEventTimeKeyPubAcked);
  if (start > kValidTime && end > start) attributes["qt"] = roundedMs(end - start);
  if (end > kValidTime && acked > end) attributes["st"] = roundedMs(acked - end);
  if (start > kValidTime && acked > start) attributes["time"] = roundedMs(acked - start);
  int64_t protocol = static_cast<int64_t>(timeOf(VanyxMQTTEventTimeKeyPubProtocol));
  attributes["p"] = protocol >= 1 ? protocol : -1;
  bool compensated = record.is_object() && record.value(std::string(VanyxMQTTEventTimeKeyPubCompensate), false);
  attributes["pce"] = compensated ? 1 : 0;
  safeRemoveMsgDate(msgId);
  std::string id = clientId();
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentify(
      kVanyxMQTTEventAck, attributes, kVanyxMQTTEventAckIdentify, 30, [id, host, ip](const Value& collected) {
        return Value{{"data", collected}, {"clinetId", id}, {"host", host}, {"ip", ip}};
      });
}

void VanyxMQTTEventUtil::recordSendMsgDate(uint16_t msgId, std::string_view type, double timestamp) {
  std::lock_guard lock(mutex_);
  Value& record = msgSendDates_[msgId];
  if (!record.is_object()) record = Value::object();
  record[std::string(type)] = timestamp > kValidTime ? timestamp : now();
}

void VanyxMQTTEventUtil::recordSendMsgDate(uint16_t msgId, int64_t protocol, bool hasCompensate) {
  std::lock_guard lock(mutex_);
  Value& record = msgSendDates_[msgId];
  if (!record.is_object()) record = Value::object();
  if (protocol >= 1) record[std::string(VanyxMQTTEventTimeKeyPubProtocol)] = protocol;
  record[std::string(VanyxMQTTEventTimeKeyPubCompensate)] = hasCompensate;
}

Value VanyxMQTTEventUtil::safeGetSendMsgDate(uint16_t msgId) const {
  std::lock_guard lock(mutex_);
  auto it = msgSendDates_.find(msgId);
  return it == msgSendDates_.end() ? Value() : it->second;
}

void VanyxMQTTEventUtil::safeRemoveMsgDate(uint16_t msgId) {
  std::lock_guard lock(mutex_);
  msgSendDates_.erase(msgId);
}

void VanyxMQTTEventUtil::clearAllMsgDate() {
  std::lock_guard lock(mutex_);
  msgSendDates_.clear();
}

VanyxMQTTEventUtil::Times VanyxMQTTEventUtil::times() const {
  std::lock_guard lock(mutex_);
  return times_;
}

void VanyxMQTTEventUtil::setFirstStartTime(double t) {
  std::lock_guard lock(mutex_);
  times_.firstStartTime = t;
}
void VanyxMQTTEventUtil::setStartTime(double t) {
  std::lock_guard lock(mutex_);
  times_.startTime = t;
}
void VanyxMQTTEventUtil::setEndTime(double t) {
  std::lock_guard lock(mutex_);
  times_.endTime = t;
}
void VanyxMQTTEventUtil::setPubConnectTime(double t) {
  std::lock_guard lock(mutex_);
  times_.pubConnectTime = t;
}
void VanyxMQTTEventUtil::setRevConnackTime(double t) {
  std::lock_guard lock(mutex_);
  times_.revConnackTime = t;
}
void VanyxMQTTEventUtil::setLastSendPingTime(double t) {
  std::lock_guard lock(mutex_);
  times_.lastSendPingTime = t;
}
void VanyxMQTTEventUtil::resetStartTimes() {
  std::lock_guard lock(mutex_);
  times_.firstStartTime = times_.startTime = times_.endTime = 0;
}
uint64_t VanyxMQTTEventUtil::sequenceNumber() const {
  std::lock_guard lock(mutex_);
  return sequenceNumber_;
}
int64_t VanyxMQTTEventUtil::mqttEvent() const {
  std::lock_guard lock(mutex_);
  return mqttEvent_;
}
void VanyxMQTTEventUtil::setMqttEvent(int64_t event) {
  std::lock_guard lock(mutex_);
  mqttEvent_ = event;
}
void VanyxMQTTEventUtil::setTcpError(std::optional<VanyxError> error) {
  std::lock_guard lock(mutex_);
  tcpError_ = std::move(error);
}
void VanyxMQTTEventUtil::setMqttError(std::optional<VanyxError> error) {
  std::lock_guard lock(mutex_);
  mqttError_ = std::move(error);
}
std::optional<VanyxError> VanyxMQTTEventUtil::tcpError() const {
  std::lock_guard lock(mutex_);
  return tcpError_;
}
std::optional<VanyxError> VanyxMQTTEventUtil::mqttError() const {
  std::lock_guard lock(mutex_);
  return mqttError_;
}

}  // namespace vanyx
