// VanyxSocketService: the device side of the local network. While a user is signed in it listens for the
// discovery broadcasts of Wi-Fi devices and gateways, announces the app, keeps one TCP session per cached
// broadcasting device alive with heartbeats, sends DP commands, queries and time corrections on them, and
// turns what devices send back into DP-cache updates, online changes and notifications.
//
// Threads: the service works on the main queue (the channel calls its delegates there; its delayed calls
// run there). tcpRequest, the DP command, hasTcp, getLpvFromGwId and the table copies may be called from any
// thread. Callbacks of requests run on the main queue, except a failure for a device without session, which
// may run at once on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device_model/device_notifications.h"
#include "lan/lan_message_model.h"
#include "foundation/blocks.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"
#include "lan/socket_service_hooks.h"
#include "platform/net/network_interfaces.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {

class VanyxSmartSocketChannel;

// Posted by the host app to allow or forbid the UDP servers; user info {"kCanInitUdpServer": bool number}.
inline constexpr std::string_view kNotificationCanInitUdpServer = "kNotificationCanInitUdpServer";
inline constexpr std::string_view kCanInitUdpServer = "kCanInitUdpServer";
// An unpaired device offers itself: object {"productId", "gwId"}.
inline constexpr std::string_view kNotificationFindGatewayDevice = "kNotificationFindGatewayDevice";
// Also posted: kNotificationLanMessage, with a VanyxSmartLanMessageModel; kNotificationBLEDeviceConnecting and
// kNotificationLocalKeyExpired (device_model/device_notifications.h).

// Ports and addresses of the service. The defaults are the LAN protocol's; tests point them at loopback.
struct VanyxSocketServiceSettings {
  std::vector<uint16_t> discoveryPorts{6666, 6667};  // UDP servers that hear device broadcasts
  uint16_t announcementPort = 7000;                  // UDP server and destination port of the announcement
  std::string broadcastAddress = "255.255.255.255";  // destination of the limited-broadcast pass
};

class VanyxSocketService : public VanyxSmartSocketChannelDelegate,
                           public std::enable_shared_from_this<VanyxSocketService> {
 public:
  static VanyxSocketService& sharedInstance();
  static std::shared_ptr<VanyxSocketService> shared();
  // A service of its own on the given channel (tests); the SDK uses the shared instance on the shared channel.
  static std::shared_ptr<VanyxSocketService> create(std::shared_ptr<VanyxSmartSocketChannel> channel);
  ~VanyxSocketService() override;
  VanyxSocketService(const VanyxSocketService&) = delete;
  VanyxSocketService& operator=(const VanyxSocketService&) = delete;

  // What the service asks of later subsystems (process-wide); see socket_service_hooks.h.
  static VanyxSocketServiceHooks& hooks();
  void setSettings(VanyxSocketServiceSettings settings);
  VanyxSocketServiceSettings settings() const;
  VanyxSmartSocketChannel& channel() const { return *channel_; }

  // ---- life cycle (main queue) ----
  // Stores uid; without `universal` takes the three shared keys from the request-signing core, else the
  // given ones (absent: empty). Hands them to the channel, becomes its delegate and restarts listening.
  void registWithUniversal(bool universal, const std::string& uid, const std::optional<std::string>& configKey,
                           const std::optional<std::string>& broadcastKey, const std::optional<std::string>& sendKey);
  // Leaves the channel's delegates and stops listening, at once.
  void stop();
  // Opens the UDP servers, runs the heartbeat, session check and announcement passes (each then repeats)
  // and observes device removal and the app's life cycle.
  void startListening();
  // Stops the passes, empties the tables, closes every session and the UDP servers.
  void stopListening();
  // Sign-in: asks the channel registration entry to hand over the keys (queued on the main queue).
  void loginAction();
  // Sign-out: leaves the channel's delegates and stops listening (queued on the main queue).
  void logoutAction();
  void onCanInitUdpServerNotification(const Notification& notification);
  void enterBackground();
  void didBecomeActive();
  void deviceRemoved(const Notification& notification);

  bool canInitUdpServer() const;
  std::string uid() const;
  // True between startListening and stopListening.
  bool isListening() const;

  // ---- requests ----
  // The one road of every TCP command. From LAN version 3.4, types 7 and 13 travel in the anti-replay
  // envelope {"protocol": 5, "t", "s", "o", "data"}. Success gets the answer's body (null for commands that
  // are not answered); failure the channel's error (1522 without session).
  void tcpRequest(const std::string& devId, uint32_t type, const Value& body, VanyxSuccessDict success,
                  VanyxFailureError failure);
  // Type 9 without body.
  void heartbeat(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);

  // The DP command: `targetDevId` names the session (the device or its gateway), `devId` the device. The body
  // follows the device's (or, for a sub-device, its gateway's) LAN version. Null DPs fail with 3002.
  void deviceDpPublish(const std::string& targetDevId, const std::string& devId, const Value& dps,
                       VanyxSuccessDict success, VanyxFailureError failure);
  // Type 10, or for a gateway with sub-devices one type-16 query per sub-device and an online-state query.
  void queryDevInfo(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // Type 64 "subdev_online_stat_query"; the gateway answers with a "subdev_online_stat_report".
  void querySubDevOnlineStatusWithGatewayId(const std::string& gwId, VanyxSuccessDict success,
                                            VanyxFailureError failure);
  // Type 24 {"timeStamp", "timeZone"}.
  void correctionTimeWithDevId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // The phone clock's whole seconds since 1970.
  static int64_t getTimeStamp();
  // The current zone's offset in hundredths of an hour (+05:45 gives 575, -03:30 gives -350).
  static int32_t getTimeZone();
  static int32_t timeZoneFromOffsetText(std::string_view offset);
  // A report body received on the session of `sessionDevId`: replay-checked, then written into the DP cache
  // with source "lan". Accepted only for the session's device, its sub-devices, or its groups.
  void report(const std::string& sessionDevId, const Value& dict);

  // ---- state ----
  bool hasTcp(const std::string& devId) const;
  // The "version" of the device's discovery entry without a leading "v"; none when it was not heard.
  std::optional<std::string> getLpvFromGwId(const std::string& devId) const;
  // Copies of the session, discovery and liveness tables (device id to broadcast body / whole seconds).
  Value gatewayList() const;
  Value gwList() const;
  Value lastTimeList() const;
  void removeGateway(const std::string& devId);
  void startTcpConnecting(const Value& body);

  // The phone's addresses as {"ip", "dst"} dictionaries: the Wi-Fi interface's, every up IPv4 interface's
  // (Wi-Fi first), and those of them in the loopback and private ranges.
  static Value getWLANAddressInfo();
  static Value getAllENAddressInfo();
  static Value filterAllEnAddressInfo();
  // The three read the one interface list of platform/net (vanyxsdk_setInterfaceLister).

  // ---- channel delegate ----
  void socketDidTcpConnected(VanyxSmartSocketChannel& channel, const std::string& devId) override;
  void socketDidReceiveTcpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model, long tag,
                               const std::string& devId) override;
  void socketDidTcpDisconnect(VanyxSmartSocketChannel& channel, const std::string& devId,
                              const std::optional<VanyxError>& error) override;
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  void socketDidUdpClosePort(VanyxSmartSocketChannel& channel, uint16_t port,
                             const std::optional<VanyxError>& error) override;

  // Back to the state at creation, except the settings, which are the host's: stopped, switch allowed (tests).
  void resetForTesting();

 private:
  explicit VanyxSocketService(std::shared_ptr<VanyxSmartSocketChannel> channel);

  void initUdpService();
  void closeUdpService();
  void startHeartbeat();
  void startCheckTcpClient();
  void startAppEntryMsgWithSub(bool sub);
  void sendEntryFromIp(const std::string& ip, const std::string& dst);
  void observeWhileListening();
  void handleGatewayMessage(const std::string& sessionDevId, const Value& body);
  void handleSubDeviceOnlineReport(const std::string& sessionDevId, const Value& data);
  void handleLocalKeyUpdate(const std::string& sessionDevId);
  bool acceptReplayCheck(const std::string& sessionDevId, const std::string& devId, const Value& dict,
                         const Value& dps);
  void setLastTime(const std::string& devId, int64_t seconds);

  std::shared_ptr<VanyxSmartSocketChannel> channel_;
  DelayedCalls delayed_;

  mutable std::mutex lock_;  // guards every field below
  VanyxSocketServiceSettings settings_;
  bool canInitUdpServer_ = true;
  bool listening_ = false;
  std::string uid_;
  Value gwList_ = Value::object();
  Value gatewayList_ = Value::object();
  Value lastTimeList_ = Value::object();
  UIBackgroundTaskIdentifier backgroundTaskId_ = UIBackgroundTaskInvalid;
  int udpRetryTimes_ = 0;
  // UDP servers this service closed itself, by port: their close is no failure to recover from.
  std::multiset<uint16_t> closingPorts_;

  // Main-queue state.
  ObserverToken gatewayRemovedToken_;
  ObserverToken backgroundToken_;
  ObserverToken activeToken_;
};

// Makes the shared service observe sign-in, sign-out and the host app's UDP switch, and installs the device
// model's LAN version hook. Called once at start-up.
void vanyxsdk_registerLanModule();
// Stops the shared service and restores its state at creation; its settings stay (tests).
void vanyxsdk_resetLanModule();

}  // namespace vanyx
