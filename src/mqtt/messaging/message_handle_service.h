// VanyxMessageHandleService: the device message layer on the cloud MQTT session. It publishes device
// messages (encoded per the device's payload version) and link-topic JSON messages, subscribes a device's
// topics by its topic attribute, keeps `hasNetwork` from the channel's connect-state reports, and, as a
// channel delegate, dispatches every received message by protocol number into the caches.
//
// Threads: publishing may be called from any thread; the channel's delegate calls, the dispatch and the
// login/logout handling run on the main queue. The sub-device DP cache is guarded by its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_model/device_errors.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "mqtt/channel/mqtt_channel_delegate.h"
#include "mqtt/messaging/dp_time_model.h"
#include "mqtt/messaging/message_handle_hooks.h"
#include "mqtt/messaging/message_notifications.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;
class VanyxSmartBleMeshModel;
class VanyxSmartResponseMessageModel;

// Operation codes (under VanyxErrorDpEventOptCodeKey, device_model/device_errors.h) set here. Errors of the
// message layer are in kVanyxDeviceCoreKitErrorDomain (3006 missing input, 3007 no local key).
inline constexpr int64_t kVanyxDpOptCodeNoLocalKey = 107;
inline constexpr int64_t kVanyxDpOptCodeEncodeFail = 108;
inline constexpr int64_t kVanyxDpOptCodeReplayReport = 203;
inline constexpr int64_t kVanyxDpOptCodeBleBlocked = 204;

// Topic prefixes of the device message layer.
inline constexpr std::string_view kVanyxTopicDeviceIn = "smart/mb/in/";
inline constexpr std::string_view kVanyxTopicDeviceOut = "smart/mb/out/";
inline constexpr std::string_view kVanyxTopicGroup = "m/dg/";
inline constexpr std::string_view kVanyxTopicHome = "m/ug/";
inline constexpr std::string_view kVanyxTopicDataChannel = "m/m/i/";
inline constexpr std::string_view kVanyxTopicLink = "zvlink/";

class VanyxMessageHandleService : public VanyxSmartMQTTChannelDelegate,
                                  public std::enable_shared_from_this<VanyxMessageHandleService> {
 public:
  // The process-wide service (held by a shared pointer so the channel can keep it weakly as a delegate).
  static std::shared_ptr<VanyxMessageHandleService> shared();
  static VanyxMessageHandleService& sharedInstance() { return *shared(); }
  // Installs the observers of "kNotificationLoginSuccess" and "kNotificationLogout" (once per process).
  static void load();

  // Where the service reaches the channel and later subsystems; installed at start-up.
  static VanyxMessageChannelOps& channelOps();
  static VanyxMessageHandleHooks& hooks();

  // Sign-in: asks the module router's channel registration entry to start the MQTT login (on main).
  void loginAction();
  // Sign-out (on main): leaves the channel, closes the MQTT login and empties the sub-device DP cache.
  void logoutAction();

  // --- Publishing ---------------------------------------------------------------------------------------

  // Publishes one device message on "smart/mb/out/<devId>", encoded with the cached device's payload
  // version and local key, the server time in whole seconds and the device's anti-replay counters (the
  // sequence number rises by one per message from version 2.2). Fails with 3006 for no message or an empty
  // devId, 3007 (option code 107) when the device's local key is unknown (uncached devices included), the
  // channel's error otherwise (option code 108 added when encoding failed). Exactly one block runs, on main.
  void publishMessage(const Value& message, const std::string& devId, int64_t protocol, VanyxSuccessHandler success,
                      VanyxFailureError failure);
  // Publishes {"time", "data": message, "msgId"} as plain JSON on a complete "zvlink/" topic. Fails with
  // 3006 for an empty devId or topic, or a message that is not a dictionary. The devId is only checked.
  void publishVanyxMessage(const Value& message, const std::string& devId, const std::string& topic,
                           VanyxSuccessHandler success, VanyxFailureError failure);

  // --- Subscriptions (fire and forget) ------------------------------------------------------------------

  // The device's topics by its communication's `mqttTopicAttr`: bit 0 "smart/mb/in/<id>", bit 1 the three
  // "zvlink/<id>/vanyx/..." report topics, in that order, each with {"gwId", "localKey", "pv"}.
  void subscribeForDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void unsubscribeForDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  // The topics subscribeForDeviceModel uses for a device id and topic attribute.
  static std::vector<std::string> topicsForDevice(const std::string& devId, int64_t mqttTopicAttr);

  // --- Network flag -------------------------------------------------------------------------------------

  // Whether the cloud MQTT path has network: set by connect-state reports other than 4 (closed), cleared by
  // errors that mean no network (codes 50, 2, 51, 61, 60; in "com.vanyx.quic" -998 and 25). Starts false.
  bool hasNetwork() const { return hasNetwork_.load(); }

  // --- Channel delegate ---------------------------------------------------------------------------------
  void mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state,
                               const std::optional<VanyxError>& error) override;
  void mqttChannelDidReceiveMessage(VanyxSmartMQTTChannel& channel,
                                    const std::shared_ptr<VanyxSmartResponseMessageModel>& message,
                                    const std::string& topic) override;

  // The connect-state rule without a channel (the delegate call forwards here).
  void handleConnectState(int state, const std::optional<VanyxError>& error);
  // The dispatcher of one received message (the delegate call forwards here). Runs on main.
  void didReceiveMessage(const std::shared_ptr<VanyxSmartResponseMessageModel>& message, const std::string& topic);

  // --- Topic helpers --------------------------------------------------------------------------------------
  // False for "smart/mb/in/", "smart/mb/out/", "m/ug/" and "m/dg/" topics, true for all others.
  static bool isUserTopic(std::string_view topic);
  static bool isDataChannelTopic(std::string_view topic);
  static bool isVanyxLinkTopic(std::string_view topic);
  // "aa:bb:cc:dd:ee:ff" -> "AABBCCDDEEFF".
  static std::string standardMacString2MacString(std::string_view mac);

  // --- Dispatch helpers -----------------------------------------------------------------------------------
  // A report time in seconds (10 digits) or milliseconds (13 digits) as milliseconds; any other value gives
  // the device clock's current time in milliseconds.
  static double fixReportTime(double time);
  // True when one of the models has `gwId` as parent.
  static bool isMatchedGwId(const std::string& gwId, const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& list);

  // The sub-device DP cache: DPs of sub-devices reported before their device was cached, keyed by
  // "<gateway id>-<node id>". Entries merge (newer values win), leave when the device is added, and all go at
  // sign-out.
  void updateDpsWithNode(const std::string& nodeKey, const VanyxSmartDPTimeModel& model);
  std::optional<VanyxSmartDPTimeModel> dpsModelWithNode(const std::string& nodeKey) const;
  void removeCidDpsNode(const std::string& nodeKey);
  void removeNoFindSubDevDpsCache();
  // Applies (and forgets) the DPs held for a sub-device that has just been found.
  void updateDpsWithDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model);

  // Refreshes which devices belong to a group (the group's member list from the cloud).
  void updateGroupRelationWithGroupId(const std::string& groupId, bool panelChanged);

  // Back to the state after start-up (tests): network flag off, sub-device DP cache empty. Hooks stay.
  void resetForTesting();

  VanyxMessageHandleService() = default;

 private:
  struct Dispatch;  // working values of one dispatch

  void handleLinkMessage(const VanyxSmartResponseMessageModel& message, const std::string& topic);
  // Each answers true when the general notice is to follow.
  bool handleOnlineMessage(Dispatch& d);       // 1, 3 without key flags
  bool handleLocalKeyMessage(Dispatch& d);     // 3
  bool handleDpReport(Dispatch& d);            // 4
  bool handleGroupReport(Dispatch& d, const Value& dps);
  bool handleFirmwareStatus(Dispatch& d);      // 9
  bool handleFirmwareProgress(Dispatch& d);    // 16
  bool handleSubDeviceChange(Dispatch& d);     // 33
  bool handleGatewayRecord(Dispatch& d);       // 34
  bool handleGroupRecord(Dispatch& d);         // 37
  bool handleGatewayHome(Dispatch& d);         // 44
  bool handleSubDeviceRelation(Dispatch& d);   // 54
  bool handleSubDeviceLeave(Dispatch& d);      // 67
  bool handleProductFirmwareEvent(Dispatch& d);  // 110
  bool handleOtherProtocol(Dispatch& d);       // the simple rows of the protocol table
  void recordReportFailure(const std::string& devId, const Value& dps, int64_t optCode);
  void fetchSubVirtualDeviceByInfreadDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                            const std::string& gwId);
  static void notifyPidUpgradeInfo(const Value& info);
  void postGeneralNotice(const std::shared_ptr<VanyxSmartResponseMessageModel>& message);

  std::atomic<bool> hasNetwork_{false};
  mutable std::mutex lock_;  // guards cidDpsDict_
  std::map<std::string, VanyxSmartDPTimeModel> cidDpsDict_;
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
