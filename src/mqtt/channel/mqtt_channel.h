// VanyxSmartMQTTChannel: the one MQTT session between the SDK and the cloud broker for the signed-in user.
// It connects with the model the login configuration hands it, watches the connection (connection events,
// a ping watchdog, a publish-acknowledgement watchdog), reconnects after failures with a doubling back-off,
// follows the app between foreground and background, and tells its delegates of every change of state.
// Subscriptions, publishing and the delivery of received messages run over the same session.
//
// Threads: the client session's callbacks, the subscribe/unsubscribe work and device-message encoding run
// on `internalQueue()`; the back-off timer, the watchdogs and every delegate call (except
// mqttChannelWillReconnectAndChangeConfig) run on the main queue; every success/failure block runs on main,
// exactly one of them per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/safe_containers.h"
#include "foundation/value.h"
#include "mqtt/channel/mqtt_channel_delegate.h"
#include "mqtt/channel/mqtt_config_model.h"

namespace vanyx {

class DispatchQueue;
class MqttSession;
struct MqttPacket;
class ObserverToken;
class VanyxGCDTimer;
class VanyxMQTTEventUtil;
class VanyxReconnectTimer;
class VanyxSmartPublishMessageModel;

inline constexpr const char* kVPMqttServiceQueueName = "com.vanyx.kVPMqttServiceQueueName";
// Settings-store key of the verbose packet log switch.
inline constexpr const char* kVanyxSmartMQTTChannelDebugVerbossKey = "VanyxSmartMQTTChannel_debugVerboss";

class VanyxSmartMQTTChannel : public std::enable_shared_from_this<VanyxSmartMQTTChannel> {
 public:
  // The process-wide channel, created on first use.
  static VanyxSmartMQTTChannel& sharedInstance();
  // A separate channel (tests and benchmarks that need more than one); the SDK uses sharedInstance().
  static std::shared_ptr<VanyxSmartMQTTChannel> create();
  ~VanyxSmartMQTTChannel();
  VanyxSmartMQTTChannel(const VanyxSmartMQTTChannel&) = delete;
  VanyxSmartMQTTChannel& operator=(const VanyxSmartMQTTChannel&) = delete;

  // --- Connection --------------------------------------------------------------------------------------

  // Keeps the model (not a copy) and opens a session with it. The outcome reaches the delegates.
  void startConnectToHostWithMqttConfig(std::shared_ptr<VanyxSmartMQTTConfigModel> config);
  // Ends the session and forgets per-user state: delegates, device information, granted topics. Also stops
  // the back-off timer and the ping watchdog and forgets the model, so that no timer reconnects a user who
  // signed out. Events of the closed session are not reported any more.
  void close();
  // The status of the current session (a `MqttSessionStatus`); MqttSessionStatusCreated when there is none.
  int connectState() const;
  bool isConnected() const { return connectState() == MqttSessionStatusConnected; }
  // Opens a new session unless the current one is connected (or there is none); asks the delegates for a
  // fresh model first. Called by the back-off timer, when the app becomes active, and by other components.
  void reconnect();

  // Delegates are held weakly; adding one twice registers it once. Safe from any thread, also from inside
  // a delegate call.
  void addDelegate(const std::shared_ptr<VanyxSmartMQTTChannelDelegate>& delegate);
  void removeDelegate(const VanyxSmartMQTTChannelDelegate* delegate);

  const std::shared_ptr<DispatchQueue>& internalQueue() const { return internalQueue_; }
  // The recorder of this channel's connection and publish timings (analytics events).
  VanyxMQTTEventUtil& eventUtil() const { return *eventUtil_; }
  // The back-off timer behind reconnect(): 3 s doubling to 48 s, firing on the main queue.
  const std::shared_ptr<VanyxReconnectTimer>& reconnectTimer() const { return reconnectTimer_; }
  std::shared_ptr<VanyxSmartMQTTConfigModel> mqttConfig() const;
  std::shared_ptr<MqttSession> mqttSession() const;

  // Settings (any thread).
  void setQuicEnabled(bool v) { quicEnabled_ = v; }
  bool quicEnabled() const { return quicEnabled_; }
  void setBackgroundEnabled(bool v) { backgroundEnabled_ = v; }
  bool backgroundEnabled() const { return backgroundEnabled_; }
  void setEventPubAckEnable(bool v) { eventPubAckEnable_ = v; }
  bool eventPubAckEnable() const { return eventPubAckEnable_; }
  void setEventRevEnable(bool v) { eventRevEnable_ = v; }
  bool eventRevEnable() const { return eventRevEnable_; }
  void setBackgroundAutoRec(bool v) { backgroundAutoRec_ = v; }
  bool backgroundAutoRec() const { return backgroundAutoRec_; }
  // Seconds; 0 or less switches the publish-acknowledgement watchdog off.
  void setPubAckTimout(double v) { pubAckTimout_ = v; }
  double pubAckTimout() const { return pubAckTimout_; }
  void setDeviceCorrector(std::shared_ptr<VanyxSmartMQTTSubscribeCorrectProtocol> corrector);
  std::shared_ptr<VanyxSmartMQTTSubscribeCorrectProtocol> deviceCorrector() const;
  // PEM files of extra trust anchors for the broker's certificate, next to the system's store (a deployment
  // with its own CA, or the test broker). Applies from the next session.
  void setTrustedCertificateFiles(std::vector<std::string> files);
  // Whether the system's trust store is used as well (default true).
  void setUseSystemTrustStore(bool use);
  bool debugVerboss() const { return debugVerboss_; }
  // The session's keep-alive in seconds (60). The client sends PINGREQ after that much silence and gives
  // the broker up after twice as long, so with 60 s it always acts before the 140 s ping watchdog; tests
  // lengthen it to reach the watchdog. Applies from the next session.
  void setKeepAliveInterval(uint16_t seconds) { keepAliveInterval_ = seconds; }
  // True while the ping watchdog is armed (a PINGREQ went out and no PINGRESP or event came since).
  bool isPingWatchdogArmed() const;

  // --- Subscriptions, publishing -------------------------------------------------------------------------

  // Every call below first refuses a topic that vanyxsdk_isSafeTopic (mqtt_topic_check.h) refuses, with
  // the general error 1501 "invalid topic"; nothing then reaches the broker.
  // Subscribes `topic` at QoS 1. `devInfo` (a dictionary with "gwId", "pv", "localKey", or null) is filed
  // under its "gwId" to decode the messages of that device. Fails with 6000 when not connected, 6001 when
  // the broker refused the topic, 6006 when it refused it and the client reported an error, or with the
  // client's own error.
  void subscribeToTopic(const std::string& topic, const Value& devInfo, VanyxSuccessHandler success,
                        VanyxFailureError failure);
  // Unsubscribes `topic`. Fails with 6000 when not connected or with the client's error.
  void unsubscribeToTopic(const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure);
  // Publishes raw bytes at QoS 1 (subscribing the answer topic first when needed). Answers the message id,
  // 0 when not connected (then fails with 6000). Completes once the broker acknowledged (6005 on failure).
  uint16_t publishMessage(const Bytes& data, const std::string& topic, VanyxSuccessHandler success,
                          VanyxFailureError failure);
  // Encodes a device message with its version and key and publishes it at QoS 1. Fails with 6000 when not
  // connected, 6002 "mqtt_encode_fail" when the codec gives no payload, 6005 when the publish failed.
  void publishMessageWithMessageModel(const VanyxSmartPublishMessageModel& model, const std::string& topic,
                                      VanyxSuccessHandler success, VanyxFailureError failure);
  // False when the topic's last subscribe failed, else whether it is granted on the current session.
  bool hasSubscribedTopic(const std::string& topic) const;
  // Subscribes again every topic whose last subscribe failed (no device information, no blocks).
  void reSubscribeTopic();

  // close(), and also forgets the failed topics, the device corrector, the trust settings and every setting
  // (tests that share the process-wide channel).
  void resetForTesting();

  // A copy of a JSON value without NaN numbers (dictionaries and arrays filtered deeply).
  static Value messageBodyFilter(const Value& body);

  struct SessionReceiver;

 private:
  VanyxSmartMQTTChannel();
  void init();

  // Connection steps.
  void connectToHost();
  void connectWithHost();
  void triggerDelayedReconnect();
  void handleDisconnect(uint64_t tag, const std::optional<VanyxError>& error, const std::string& host);
  void degradeHttpDNSWithHost(const std::string& host, const std::optional<VanyxError>& error);
  void observeAppLifecycle();
  void didEnterBackground();
  void didEnterForeground();
  void backgroundTaskExpired();
  void tryExtraAwake();
  void startPingAckTimer();
  void stopPingAckTimer();
  void pingTimerFired();
  std::vector<std::shared_ptr<VanyxSmartMQTTChannelDelegate>> safeGetDelegates();
  bool extraAwake() const { return extraAwake_ && backgroundEnabled_; }
  // Verbose packet and watchdog lines: INFO, written only with debugVerboss on.
  void verbose(const std::string& line) const;

  // Session callbacks, on internalQueue; `tag` names the session they came from.
  void sessionEvent(uint64_t tag, int event, const std::optional<VanyxError>& error);
  void sessionMessage(uint64_t tag, const Bytes& data, const std::string& topic, uint16_t messageId);
  void sessionDelivered(uint64_t tag, uint16_t messageId, const std::string& topic);
  void sessionSending(uint64_t tag, const MqttPacket& packet);
  void sessionReceived(uint64_t tag, const MqttPacket& packet);
  bool isCurrentSession(uint64_t tag) const { return tag == sessionTag_.load(); }

  // Message side.
  bool compensateSubscribeBeforePublish(const std::string& topic);
  uint16_t doPublish(const Bytes& data, const std::string& topic, VanyxSuccessHandler success,
                     VanyxFailureError failure);
  void startPubAckCheck(uint16_t messageId);
  void stopPubAckCheck(uint16_t messageId);
  void pubAckCheckFired(uint16_t messageId);
  void receiveMessage(const Bytes& data, const std::string& topic);

  const std::shared_ptr<DispatchQueue> internalQueue_;
  std::shared_ptr<VanyxReconnectTimer> reconnectTimer_;
  std::shared_ptr<VanyxMQTTEventUtil> eventUtil_;

  mutable std::mutex stateMutex_;  // guards the session, the model, the corrector and the trust settings
  std::shared_ptr<MqttSession> mqttSession_;
  std::shared_ptr<SessionReceiver> sessionReceiver_;
  std::shared_ptr<VanyxSmartMQTTConfigModel> mqttConfig_;
  std::shared_ptr<VanyxSmartMQTTSubscribeCorrectProtocol> deviceCorrector_;
  std::vector<std::string> trustedCertificateFiles_;
  bool useSystemTrustStore_ = true;
  std::atomic<uint64_t> sessionTag_{0};  // bumped by every new session and by close()

  std::mutex delegateLock_;
  std::vector<std::weak_ptr<VanyxSmartMQTTChannelDelegate>> delegates_;

  VanyxSDKSafeMutableDictionary<std::string> subscribeFailedList_;
  VanyxSDKSafeMutableDictionary<std::string> subscribeSuccessList_;
  VanyxSDKSafeMutableDictionary<Value> devInfo_;

  // The watchdogs, the observers and the background task (mostly used on main; close() comes from anywhere).
  mutable std::mutex timerMutex_;
  std::shared_ptr<VanyxGCDTimer> pingTimer_;
  std::vector<std::pair<uint16_t, std::shared_ptr<VanyxGCDTimer>>> pubAckChecks_;
  std::vector<std::shared_ptr<ObserverToken>> observers_;
  uint64_t backgroundTaskId_ = 0;
  std::atomic<uint16_t> keepAliveInterval_{60};

  std::atomic<bool> isFirstStart_{false};
  std::atomic<bool> canTryExtra_{false};
  std::atomic<bool> extraAwake_{false};
  std::atomic<bool> debugVerboss_{false};
  std::atomic<double> pubAckTimout_{5.0};
  std::atomic<bool> quicEnabled_{false};
  std::atomic<bool> backgroundEnabled_{false};
  std::atomic<bool> eventPubAckEnable_{false};
  std::atomic<bool> eventRevEnable_{false};
  std::atomic<bool> backgroundAutoRec_{false};
};

// The topic that carries the answers to a publish topic, or none.
class VanyxMQTopicHelper {
 public:
  static std::optional<std::string> subscribeTopicForPublish(const std::string& topic);
};

}  // namespace vanyx
