// VanyxBLEBaseNewConfig: the base of every connected-session manager. It turns a command into a frame through
// the session's codec and hands it to the packet layer; it queues, per command type, the commands waiting for
// the device's answer (first in, first out, with an optional time-out); it publishes DP dictionaries as KLV
// commands, asks the device for DP states and turns DP reports into cloud reports. The frame dispatcher of
// the report layer completes queued commands through getCMDTokenWithType, successHandler and failureHandler.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/core/cmd_token.h"
#include "ble/frame/scan/dev_info_models.h"
#include "ble/frame/write_notify_protocol.h"
#include "ble/core/log_event_service.h"
#include "ble/session/active_ble_params.h"
#include "ble/core/config_protocol.h"
#include "device_model/device_notifications.h"  // kNotificationBLEDeviceConnecting, shared with the LAN and MQTT device services
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"

namespace vanyx {

// Command types of the session base.
inline constexpr uint64_t kVanyxBLECommandDeviceInfo = 0;
inline constexpr uint64_t kVanyxBLECommandPair = 1;
inline constexpr uint64_t kVanyxBLECommandDps = 2;
inline constexpr uint64_t kVanyxBLECommandReportAck = 3;
inline constexpr uint64_t kVanyxBLECommandQueryInfo = 26;
inline constexpr uint64_t kVanyxBLECommandActiveInfo = 27;
inline constexpr uint64_t kVanyxBLECommandTimedReportAck = 100;
// Report type of DP reports handed to the cloud.
inline constexpr uint64_t kVanyxBLEReportTypeBle = 17;

class VanyxBLEAgent;
class VanyxBLEPeripheral;
class VanyxBLEService;

// The event id of the compatibility record of a connect retry.
inline constexpr std::string_view kVanyxBLECompatEventId = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";
// Posted when a device has been bound and is online (no object).
inline constexpr std::string_view kNotificationBLEActiveDeviceUpdate = "kNotificationBLEActiveDeviceUpdate";
inline constexpr std::string_view kNotificationBLEDevicePairError = "kNotificationBLEDevicePairError";

using VanyxBLEDevInfoSuccess = std::function<void(const VanyxBLEDevInfo&)>;
using VanyxBLEStringSuccess = std::function<void(const std::string&)>;
// An advertisement read: the advertisement as a dictionary, or null when the value was not one.
using VanyxBLEAdvertisementSuccess = std::function<void(const Value&)>;

// How long a command whose time-out reported stays queued to absorb its late answer (a setting). None: as
// long as the command's own time-out.
std::optional<double> vanyxBLETokenGracePeriod();
void vanyxBLESetTokenGracePeriod(std::optional<double> seconds);

class VanyxBLEBaseNewConfig : public VanyxBLEConfigProtocol,
                              public VanyxBLEWriteNotifyDelegate,
                              public std::enable_shared_from_this<VanyxBLEBaseNewConfig> {
 public:
  static std::shared_ptr<VanyxBLEBaseNewConfig> create();
  ~VanyxBLEBaseNewConfig() override;

  // ---- commands ----
  void cancelActiveTimer() override;
  using VanyxBLEConfigProtocol::publishCommandWithDeviceInfo;
  // The device (or, when null, the manager's own) gets the frame of the command. Without a codec or packet
  // layer, or when the codec refuses the frame, the failure block gets the reason.
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data, double timeout,
                                    bool needAck, VanyxBLEDataSuccess success, VanyxFailureError failure) override;

  // ---- data points ----
  // Fails with 122 when the device is not registered, 600 during a firmware update, 124 when the DPs do not
  // form a KLV list (none the schema knows, an empty raw or string value, a value too long for its length).
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dps, VanyxSuccessHandler success,
                                VanyxFailureError failure) override;
  // Not offered by the base: fails with 1501.
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId, uint32_t secType,
                                const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  using VanyxBLEConfigProtocol::publishDpsWithDeviceInfo;
  // Success with YES when the device answered 00. Capability bit 19 routes the query through the Wi-Fi
  // transport data (the generation's session).
  void publishDpsStateQueryWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dpIds,
                                          VanyxSuccessBOOL success, VanyxFailureError failure) override;
  void publishDpsUseTransportPipeWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dps,
                                                VanyxSuccessHandler success, VanyxFailureError failure) override;
  std::optional<Value> dpsWithDeviceInfo(const VanyxBLEDevicePtr&, const Bytes&, bool) override { return std::nullopt; }
  void publishWifiTransportDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                              VanyxBLEDataSuccess success, VanyxFailureError failure) override;

  void handleDpData(const Bytes& klv, const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                    uint64_t reportMode) override;
  void handleDPTimeRequest(const std::string& hex, const Bytes& ackData, uint64_t commandType,
                           uint64_t reportMode) override;

  // ---- command tokens ----
  std::shared_ptr<VanyxBLECMDToken> addCMDTokenWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type,
                                                              const Bytes& data, double timeout,
                                                              VanyxBLEDataSuccess success, VanyxFailureError failure);
  // Removes and returns the oldest token of a type (dead entries past their grace period are dropped first).
  std::shared_ptr<VanyxBLECMDToken> getCMDTokenWithType(uint64_t type);
  void removeCMDTokenWithType(uint64_t type);
  size_t queuedTokenCount(uint64_t type) const;
  static std::string getKey(uint64_t type);
  // Report a token's outcome on the main thread (once: later reports of the same token do nothing).
  static void successHandler(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& data);
  static void failureHandler(const std::shared_ptr<VanyxBLECMDToken>& token);
  // Success when the answer is 00, or at least two bytes beginning 00; otherwise failure.
  static void handleOTARequest(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& data);
  static VanyxError errorTimeoutWithCMDType(uint64_t type);

  // ---- hooks of the generations ----
  virtual uint64_t resetType() const { return 5; }
  virtual uint64_t queryDPType() const { return 91; }
  virtual bool checkDataSuccess(const Bytes&) const { return true; }

  // ---- link (connection) ----
  // One connect attempt with one retry after a GATT failure (missing service, characteristics, notify).
  void connectPeripheral(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  void connectPeripheralWithDeviceInfo(const VanyxBLEDevicePtr& device, bool isNeedReconnect,
                                       VanyxSuccessHandler success, VanyxFailureError failure);
  void bleCompatWithDeviceInfo(const VanyxBLEDevicePtr& device, double connectTimeout, bool isNeedReconnect,
                               int64_t errorCode, VanyxSuccessHandler success, VanyxFailureError failure);
  // Connects a device whose services the phone re-discovered and finds its characteristics again (no retry).
  void discoverService(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  void resetAllparameters() override;

  // ---- session life ----
  virtual void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                                     const std::optional<std::string>& secKey, const std::optional<std::string>& sign,
                                     VanyxSuccessHandler success, VanyxFailureError failure);
  void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey, VanyxSuccessHandler success,
                             VanyxFailureError failure) {
    connectWithDeviceInfo(device, localKey, std::nullopt, std::nullopt, std::move(success), std::move(failure));
  }
  void discoverServiceWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                                     VanyxSuccessHandler success, VanyxFailureError failure);
  void disconnectWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                VanyxFailureError failure) override;
  // Ends every command still waiting for an answer on this session with 122 "device is not connect" (on the
  // main queue) and empties the queue: the link that would carry their answers is gone.
  void failQueuedCommands();
  void failQueuedCommandsNow();
  void removeWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  void resetWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  void getDevInfo(const VanyxBLEDevicePtr& device, VanyxBLEDevInfoSuccess success, VanyxFailureError failure);
  void getRandom(const VanyxBLEDevicePtr& device, VanyxBLEStringSuccess success, VanyxFailureError failure);
  void cancelTotalConnectTimer();
  static std::string logEventStepWithConnectError(const std::optional<VanyxError>& error);
  void bleCompatLogWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& errorCode);
  void deleteAPMWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& message);
  // The generation's parser of a device-information answer (hex text).
  virtual VanyxBLEDevInfo devInfoWithHex(const std::string& hex, const VanyxBLEDevicePtr& device) const;

  // ---- pairing step and advertisement read ----
  // Runs the generation's pairing exchange on an open link; at most 30 s (manual clock) before it counts as
  // failed, unless the device reached state 3 by then. Reports once.
  void activeBLEWithParams(const VanyxSmartActiveBLEParams& params, VanyxSuccessHandler success,
                           VanyxFailureError failure);
  // The Classic and Plus exchange (random, session key, pair command); the Security session replaces it.
  // The failure may carry no error (an exchange that ended without one).
  virtual void pairWithActiveParams(const VanyxSmartActiveBLEParams& params, VanyxSuccessHandler success,
                                    std::function<void(const std::optional<VanyxError>&)> failure);
  // Reads the advertisement characteristic of a device that the phone's system holds connected. Reports the
  // first result only.
  void connectBLEPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                            const std::shared_ptr<VanyxBLEAgent>& agent, VanyxBLEAdvertisementSuccess success,
                            VanyxFailureError failure);
  void rediscoverAdvertisementDataWithPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                 const std::shared_ptr<VanyxBLEAgent>& agent,
                                                 VanyxBLEAdvertisementSuccess success, VanyxFailureError failure);
  void findAdvertisementDataWithPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                           const std::shared_ptr<VanyxBLEAgent>& agent,
                                           VanyxBLEAdvertisementSuccess success, VanyxFailureError failure);

  // ---- firmware update (the runs are installed by the BLE extras, session_ota_hooks.h) ----
  // The update with the device's own product id.
  void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& otaData, uint32_t otaType,
                                 const std::string& otaVersion, VanyxSuccessHandler success,
                                 VanyxFailureError failure) {
    sendOTAPackWithDeviceInfo(device, std::string(), otaData, otaType, otaVersion, std::move(success),
                              std::move(failure));
  }
  // The update of the generation; the base offers none and fails with 1501.
  virtual void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid,
                                         const Bytes& otaData, uint32_t otaType, const std::string& otaVersion,
                                         VanyxSuccessHandler success, VanyxFailureError failure);
  // The version-one update (paced 20-byte packets on the firmware characteristic); 1501 when not installed.
  void sendVersionOneOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& otaData, uint32_t otaType,
                                           const std::string& otaVersion, VanyxSuccessHandler success,
                                           VanyxFailureError failure);
  // A registered session in state 5 goes back to state 3.
  static void updateOTADeviceStatus(const std::string& uuid);
  // Sets the firmware record's outcome (its error text when failed with a text) and sends it.
  void otaEvent(bool success, const std::string& errorMsg);

  void enterBackground() { backgroudMode_ = true; }
  void willEnterForeground() { backgroudMode_ = false; }
  bool backgroudMode() const { return backgroudMode_.load(); }

  // ---- parts ----
  VanyxBLEDevicePtr deviceInfo() const override;
  void setDeviceInfo(const VanyxBLEDevicePtr& device) override;
  std::shared_ptr<VanyxBLECryptologyProtcol> cryptologyManager() const override;
  void setCryptologyManager(std::shared_ptr<VanyxBLECryptologyProtcol> codec) override;
  std::shared_ptr<VanyxBLEWriteNotifyProtocol> writeNotifyManager() const override;
  void setWriteNotifyManager(std::shared_ptr<VanyxBLEWriteNotifyProtocol> layer) override;
  std::shared_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate() const override;
  void setHandlerDelegate(std::weak_ptr<VanyxSmartBLEActiveDelegate> delegate) override;
  std::shared_ptr<VanyxSmartBLEConfigPackageNotify> packageNotify() const override;
  void setPackageNotify(std::weak_ptr<VanyxSmartBLEConfigPackageNotify> receiver) override;
  // The queue commands are encoded and written on; none in the base (the caller's thread).
  std::shared_ptr<DispatchQueue> writeQueue() const;
  // The connection, firmware-update and compatibility analytics records, made on first use.
  std::shared_ptr<VanyxBLELogEventService> logEventService();
  std::shared_ptr<VanyxBLELogEventService> otaEventService();
  std::shared_ptr<VanyxBLECompatEventService> connectCompatEventService();

 protected:
  VanyxBLEBaseNewConfig();
  // Observes the app's background changes unless the host declares Bluetooth background use.
  void observeLifecycle();
  void setWriteQueue(std::shared_ptr<DispatchQueue> queue);

 private:
  // ---- link helpers ----
  struct LinkAttempt;
  void runLinkAttempt(const std::shared_ptr<LinkAttempt>& attempt);
  void onLinkCompleted(const std::shared_ptr<LinkAttempt>& attempt, const std::optional<VanyxError>& error);
  // Checks the GATT database of a new link; the history channel's service, when there is one, is discovered
  // afresh first, then the link's characteristics are chosen (evaluateGattCharacteristics).
  void evaluateGatt(const std::shared_ptr<LinkAttempt>& attempt);
  void evaluateGattCharacteristics(const std::shared_ptr<LinkAttempt>& attempt,
                                   const std::vector<std::shared_ptr<VanyxBLEService>>& services, bool historyChannel);
  // Marks the compatibility record's stage as passed when it names `stageCode` (never for a rediscovery).
  void passLinkStage(const std::shared_ptr<LinkAttempt>& attempt, std::string_view stageCode);
  void onNotification(const std::shared_ptr<LinkAttempt>& attempt, const Bytes& data,
                      const std::optional<VanyxError>& error);
  void onGuardTimer(const std::shared_ptr<LinkAttempt>& attempt);
  void failLinkStage(const std::shared_ptr<LinkAttempt>& attempt, int64_t code);
  void fillCompatRecord(const VanyxBLEDevicePtr& device);
  std::shared_ptr<VanyxBLEGCDTimer> swapTimer(std::shared_ptr<VanyxBLEGCDTimer> VanyxBLEBaseNewConfig::*slot,
                                              std::shared_ptr<VanyxBLEGCDTimer> replacement);
  void afterUnbindCommand(const VanyxBLEDevicePtr& device);
  void forgetDevice(const VanyxBLEDevicePtr& device);
  void sessionRemoveOrReset(const VanyxBLEDevicePtr& device, bool reset, VanyxSuccessHandler success,
                            VanyxFailureError failure);

 protected:
  // Called for each link-up of the device, before anything is written (a new link starts fresh counters).
  virtual void didLinkUp(const VanyxBLEDevicePtr&) {}

 private:
  std::shared_ptr<VanyxBLEGCDTimer> connectPeripheralTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> discoverServiceTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> connectTotalTimer_;
  // The delayed success of the last link-up (a timer lives as long as someone holds it).
  std::shared_ptr<VanyxBLEGCDTimer> linkSuccessTimer_;
  // The 30 s limit of the pairing step in progress.
  std::shared_ptr<VanyxBLEGCDTimer> activeStepTimer_;

  void sendCommand(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data, double timeout, bool needAck,
                   VanyxBLEDataSuccess success, VanyxFailureError failure);
  // Drops the dead tokens of a queue whose grace period passed (lock held).
  void pruneLocked(std::deque<std::shared_ptr<VanyxBLECMDToken>>& queue) const;

  mutable std::mutex mutex_;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo_;
  std::shared_ptr<VanyxBLECryptologyProtcol> cryptologyManager_;
  std::shared_ptr<VanyxBLEWriteNotifyProtocol> writeNotifyManager_;
  std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate_;
  std::weak_ptr<VanyxSmartBLEConfigPackageNotify> packageNotify_;
  std::shared_ptr<DispatchQueue> writeQueue_;
  std::shared_ptr<VanyxBLELogEventService> logEventService_;
  std::shared_ptr<VanyxBLELogEventService> otaEventService_;
  std::shared_ptr<VanyxBLECompatEventService> connectCompatEventService_;
  std::map<uint64_t, std::deque<std::shared_ptr<VanyxBLECMDToken>>> requestList_;
  std::atomic<bool> backgroudMode_{false};
  ObserverToken backgroundObserver_;
  ObserverToken foregroundObserver_;
};

}  // namespace vanyx
