// VanyxMQTTEventUtil: records the timings of the cloud MQTT connection and of single publishes and turns
// them into analytics events (connect finished, disconnect, ping and publish acknowledgements). Each channel
// has its own recorder; sharedInstance() is the one of the shared channel. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartMQTTChannel;

inline constexpr std::string_view VanyxMQTTEventTimeKeyPubStart = "PubStart";
inline constexpr std::string_view VanyxMQTTEventTimeKeyPubEnd = "PubEnd";
inline constexpr std::string_view VanyxMQTTEventTimeKeyPubAcked = "PubAcked";
inline constexpr std::string_view VanyxMQTTEventTimeKeyPubProtocol = "PubProtocol";
inline constexpr std::string_view VanyxMQTTEventTimeKeyPubCompensate = "PubCompensate";

// Analytics event types of the connection family.
inline constexpr std::string_view kVanyxMQTTEventConnectStart = "015103896e0fee9bf42518e87ecf43f5";
inline constexpr std::string_view kVanyxMQTTEventConnectSuccess = "6a2ca35b0b6194486192c447c736da0a";
inline constexpr std::string_view kVanyxMQTTEventConnectFailure = "47c48997e15d724cd87e58b6fc7c61fa";
inline constexpr std::string_view kVanyxMQTTEventDisconnect = "1fc061de36052ec54159cac5515d048e";
inline constexpr std::string_view kVanyxMQTTEventDegrade = "f0a87ea59c942aec028ed0a5c815eb96";
inline constexpr std::string_view kVanyxMQTTEventAck = "vanyx_8PvtWlwkAJAj3esHZUadJsdbV15yXUTH";
inline constexpr std::string_view kVanyxMQTTEventAckIdentify = "vanyx_mqtt_event_msg_v2";

class VanyxMQTTEventUtil {
 public:
  // The recorder of VanyxSmartMQTTChannel::sharedInstance().
  static VanyxMQTTEventUtil& sharedInstance();

  // `channel` is read for its configuration and its session's transports.
  explicit VanyxMQTTEventUtil(std::weak_ptr<VanyxSmartMQTTChannel> channel);

  // A new sequence number: 64 random bits.
  void createSequenceNumber();
  // Marks the start of an attempt: startTime = now; endTime, pubConnectTime, revConnackTime = 0.
  void connectStartEvent();
  // After connection events 0, 1, 3 and 4 (and for a transport that lost the race).
  void connectFinishedEvent();
  // After connection events 2 and 5.
  void disconnectEvent();
  // A PINGRESP arrived (false) or the ping watchdog fired (true).
  void pingAckTimeout(bool timeout);
  // A PUBACK arrived (false) or the acknowledgement watchdog fired (true) for message `msgId`.
  void pubAckTimeout(bool timeout, uint16_t msgId);

  // Files `timestamp` (now when it is not after the start of 2001) under `type` for message `msgId`.
  void recordSendMsgDate(uint16_t msgId, std::string_view type, double timestamp = 0);
  // Files the protocol number (when 1 or more) and whether the answer topic was subscribed just before.
  void recordSendMsgDate(uint16_t msgId, int64_t protocol, bool hasCompensate);
  // A copy of the message's timing record (a dictionary), or null.
  Value safeGetSendMsgDate(uint16_t msgId) const;
  void safeRemoveMsgDate(uint16_t msgId);
  void clearAllMsgDate();

  // Times in seconds since 1970; 0 means not set.
  struct Times {
    double firstStartTime = 0;
    double startTime = 0;
    double endTime = 0;
    double pubConnectTime = 0;
    double revConnackTime = 0;
    double lastSendPingTime = 0;
    double lastMqttConnectedDate = 0;
  };
  Times times() const;
  void setFirstStartTime(double t);
  void setStartTime(double t);
  void setEndTime(double t);
  void setPubConnectTime(double t);
  void setRevConnackTime(double t);
  void setLastSendPingTime(double t);
  // Zeroes firstStartTime, startTime and endTime (channel creation and close).
  void resetStartTimes();
  uint64_t sequenceNumber() const;
  int64_t mqttEvent() const;
  void setMqttEvent(int64_t event);
  void setTcpError(std::optional<VanyxError> error);
  void setMqttError(std::optional<VanyxError> error);
  std::optional<VanyxError> tcpError() const;
  std::optional<VanyxError> mqttError() const;
  double launchDate() const { return launchDate_; }

 private:
  struct Transports;
  Transports transports() const;
  std::string clientId() const;

  const std::weak_ptr<VanyxSmartMQTTChannel> channel_;
  const double launchDate_;
  mutable std::mutex mutex_;  // guards every field below
  uint64_t sequenceNumber_ = 0;
  Times times_;
  int64_t mqttEvent_ = -1;
  std::optional<VanyxError> tcpError_;
  std::optional<VanyxError> mqttError_;
  std::map<uint16_t, Value> msgSendDates_;
};

}  // namespace vanyx
