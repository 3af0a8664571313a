// VanyxSmartBLEWifiActivator: pairs dual-mode devices (BLE plus Wi-Fi). The device's BLE session carries the
// Wi-Fi credentials and the 14-character pairing token to the device; the device joins the network and
// registers with the cloud by itself, and the activator watches the cloud (the token poller) and the device's
// own reports until it can hand the app the new device or the error. One pairing at a time; one process-wide
// object.
//
// Three roads lead into a pairing: the standard start (token, activation over BLE, cloud watch), the
// two-step road that first lists the networks the device sees and then pairs with a token the caller holds,
// and the continue road for a session that is already prepared.
//
// Threads: the state is confined to the main queue. Entry points called on another thread run there and
// return once done; delegate messages and the start blocks are delivered on the main queue. Every delayed
// step, poller answer and session callback carries the run it belongs to and is dropped after a stop or a
// new start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/manager/ble_kit_models.h"
#include "ble/manager/smart_ble_pair_configuration.h"
#include "ble/core/device_info_protocol.h"
#include "ble/core/active_protocols.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxSmartDeviceModel;
class VanyxBLEPollDeviceService;
class VanyxSmartBLETokenService;
class VanyxSmartBLEWifiActivator;
class VanyxSmartBLEWifiPointHelper;
class VanyxSmartDevice;
class VanyxSmartDeviceDelegate;
class VanyxBLELogEventService;

// Codes of the activator's own errors (domain "com.ble.www").
inline constexpr int32_t kVanyxBLEWifiTokenLengthCode = 108;
inline constexpr int32_t kVanyxBLEWifiAlreadyBoundCode = 113;
inline constexpr int32_t kVanyxBLEWifiGuestStrongBindCode = 123;
inline constexpr int32_t kVanyxBLEWifiEmptyPasswordCode = 128;
inline constexpr int32_t kVanyxBLEWifiTokenFailedCode = 129;
inline constexpr int32_t kVanyxBLEWifiListTimeoutCode = 144;
inline constexpr int32_t kVanyxBLEWifiDefaultTimeoutCode = 148;
inline constexpr int32_t kVanyxBLEWifiReportedTimeoutCode = 149;
inline constexpr int32_t kVanyxBLEWifiMiniProgramSessionCode = 207221;
inline constexpr int32_t kVanyxBLEWifiMiniProgramBoundCode = 207228;
// The advertisement kinds the activator pairs: the classic dual-mode one and the secured ones; of these,
// 7 and 11 can also be activated over BLE alone, and 9 may go without a Wi-Fi password (it has a wired port).
inline constexpr uint32_t kVanyxBLEWifiClassicType = 4;
inline constexpr uint32_t kVanyxBLEWifiWiredType = 9;

// The app's receiver of a pairing's results. Every message is optional; the two that switch features on
// say so by answering true to their `implements...` question.
class VanyxSmartBLEWifiActivatorDelegate {
 public:
  virtual ~VanyxSmartBLEWifiActivatorDelegate() = default;
  // The outcome: a device and no error; no (or an empty) device and an error; or, for a device already
  // bound elsewhere, the device the cloud named together with the error 113 or 123.
  virtual void bleWifiActivatorDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiActivator&,
                                                             const std::shared_ptr<VanyxSmartDeviceModel>&,
                                                             const std::optional<VanyxError>&) {}
  // The networks the device sees (two-step road), or why they did not come.
  virtual void bleWifiActivatorDidScanWifiList(VanyxSmartBLEWifiActivator&, const std::vector<VanyxBLEWifiModel>&,
                                               const std::string& /*uuid*/, const std::optional<VanyxError>&) {}
  // Two-step road: the device failed at an early stage (0 or 1).
  virtual void bleWifiActivatorNotConfigStateWithError(VanyxSmartBLEWifiActivator&, const VanyxError&) {}
  // The device reported a failed stage 2: the pairing is paused until a resume or a stop.
  virtual void bleWifiActivatorDidReceiveConfigMiddleStateModel(VanyxSmartBLEWifiActivator&,
                                                                const VanyxBLEConfigStateModel&) {}
  // Implementing the middle-state message switches the resume feature on.
  virtual bool implementsConfigMiddleState() const { return false; }
  // The app's own token: called at a standard start when `implementsGetToken` answers true; the app calls
  // exactly one of the blocks.
  virtual void getBleWifiActivatorToken(std::function<void(const std::string&)> /*success*/,
                                        std::function<void()> /*failure*/) {}
  virtual bool implementsGetToken() const { return false; }
};

// What the activator asks of the parts of this subsystem that are built beside it. Members left empty
// answer as described.
struct VanyxSmartBLEWifiActivatorHooks {
  // BLE-only activation of a dual-mode device (advertisement, home, 8-character token). The implementation
  // reports the device to the activator's funnel itself. Empty: the run fails with 1501 through the funnel.
  std::function<void(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
                     std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
                     VanyxFailureError failure)>
      activatorDualDeviceWithBleChannel;
  // The beacon-Wi-Fi batch helper: re-check its master devices after a failure. Empty: nothing.
  std::function<void()> checkMaster;
  // The beacon-Wi-Fi batch helper: pair the waiting devices through this master. Empty: nothing.
  std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& master)> startActTalvexWithMaster;
};

VanyxSmartBLEWifiActivatorHooks vanyxSmartBLEWifiActivatorHooks();
// Replaces the members that are set.
void vanyxInstallSmartBLEWifiActivatorHooks(const VanyxSmartBLEWifiActivatorHooks& hooks);
void vanyxResetSmartBLEWifiActivatorHooks();

class VanyxSmartBLEWifiActivator : public VanyxBLEActiveDelegate,
                                   public std::enable_shared_from_this<VanyxSmartBLEWifiActivator> {
 public:
  static VanyxSmartBLEWifiActivator& sharedInstance();
  static std::shared_ptr<VanyxSmartBLEWifiActivator> shared();
  ~VanyxSmartBLEWifiActivator() override;

  using StartSuccess = std::function<void()>;
  using StartFailure = std::function<void()>;

  // ---- the standard road ----
  // Every start (here, on the two-step and on the continue road) that replaces a run still owed its outcome
  // first gives that run its end: one delegate message, queued before any of the new run.
  // Builds a configuration (BLE activation allowed) and starts it.
  void startConfigBLEWifiDeviceWithUUID(const std::string& uuid, int64_t homeId, const std::string& productId,
                                        const std::string& ssid, const std::string& password, double timeout,
                                        StartSuccess success, StartFailure failure);
  void startConfigBLEWifiDeviceWithUUID(const std::string& uuid, int64_t homeId, const std::string& productId,
                                        const std::string& ssid, const std::string& password, bool bleActive,
                                        double timeout, StartSuccess success, StartFailure failure);
  // Token, activation over BLE, cloud watch. The failure block (no argument) tells only that the start was
  // refused (home 0, no session, a kind the activator does not pair); every pairing result goes to the
  // delegate. Success runs once the cloud watch started.
  void startConfigBLEWifiDeviceWithConfiguration(std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration,
                                                 StartSuccess success, StartFailure failure);

  // ---- the two-step road ----
  void connectAndQueryWifiListWithUUID(const std::string& uuid, VanyxSuccessHandler success, VanyxFailureError failure);
  // Connects and asks the device for the networks it sees (they reach the delegate). A timeout of 0 or less
  // starts the road without a time limit. A call less than 1 s after the previous one is dropped unanswered.
  void connectAndQueryWifiListWithUUID(const std::string& uuid, double timeout, VanyxSuccessHandler success,
                                       VanyxFailureError failure);
  // Sends credentials and a 14-character token the caller holds; watches the cloud for `timeout` − 1 s.
  void pairDeviceWithUUID(const std::string& uuid, const std::string& token, const std::string& ssid,
                          const std::string& pwd, int64_t timeout);

  // ---- the continue road ----
  void pairDeviceWithConfiguration(std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration);

  // Ends the pairing under way (a paused one reports its middle error first) and detaches the delegate.
  void stopDiscover();
  // The end of the signed-in session: a run that has not reported ends with the cancel error 100 (one
  // delegate message, queued on the main queue before sign-out answers) and stops; nothing of it later.
  void endPairingAtSessionEnd();

  // ---- Wi-Fi list, device log and resume ----
  // The networks a connected device sees; completion once (list or error) on the main queue, except the
  // 145 refusal, answered on the calling thread.
  void queryWifiListForDeviceScan(const VanyxBLETransportRequest& request,
                                  std::function<void(std::optional<std::vector<VanyxBLEWifiModel>>,
                                                     std::optional<VanyxError>)>
                                      completion);
  // The device's provisioning log as text; completion once, with the first of send failure, time-out
  // (147 after 10 s) and reply.
  void uploadDeviceLogWithModel(const VanyxBLETransportRequest& request,
                                std::function<void(std::optional<std::string>, std::optional<VanyxError>)> completion);
  // Continues a paused pairing: action 0 with new credentials, 1 by BLE-only activation. 0 resumed, 1 bad
  // argument, 2 no session, 3 not supported.
  int32_t resumeConfigBLEWifiDeviceWithActionType(int64_t actionType, const VanyxBLEWifiConfigModel& configModel);

  // ---- plug-and-play and Zigbee sub-devices (ble_wifi_activator_plug_play.cpp) ----
  // Pairs a BLE+Zigbee device (advertised kind 8) over BLE and has it join `gatewayDevice`'s Zigbee network;
  // the outcome reaches the delegate only (the cloud's already-bound answer as a device without error). The
  // pairing ends after `timeout` seconds at the latest.
  void activatorZigbeeSubDeviceWithBleChannel(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                              const std::shared_ptr<VanyxSmartDevice>& gatewayDevice, double timeout);
  // Tells such a device to leave BLE pairing and wait for an ordinary Zigbee pairing (command 65); the session
  // is disconnected after the device's answer. Blocks on the main queue.
  void switchZigbeeSubDeviceToZigbeeActivator(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                              VanyxSuccessHandler success, VanyxFailureError failure);
  // BLE-only activation of a plug-and-play device; the result also reaches the delegate. Blocks on the main
  // queue.
  void activatorDualDeviceWithBleChannel(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                         const std::string& token,
                                         std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
                                         VanyxFailureError failure);
  // The same within the current run (the Wi-Fi pairing's own fallback to BLE-only activation).
  void activateDualDeviceInRun(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                               const std::string& token,
                               std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
                               VanyxFailureError failure);
  // The Zigbee MAC address the device reported in the pairing under way (empty otherwise).
  const std::string& deviceMacAddress() const { return deviceMacAddress_; }

  // ---- settings ----
  std::shared_ptr<VanyxSmartBLEWifiActivatorDelegate> bleWifiDelegate() const;
  void setBleWifiDelegate(std::weak_ptr<VanyxSmartBLEWifiActivatorDelegate> delegate);
  bool isNeedBleReset() const;
  void setIsNeedBleReset(bool v);
  bool supportPlugplay() const;
  void setSupportPlugplay(bool v);
  std::vector<int64_t> retryErrorList() const;
  void setRetryErrorList(std::vector<int64_t> codes);

  // ---- state, read by the parts beside it and by tests (main queue) ----
  const std::string& uuid() const { return uuid_; }
  const std::string& token() const { return token_; }
  int64_t homeId() const { return homeId_; }
  uint64_t configWay() const { return configWay_; }
  int32_t defaultTimeoutErrorCode() const { return defaultTimeoutErrorCode_; }
  bool isPauseConfig() const { return isPauseConfig_; }
  bool pairRetry() const { return pairRetry_; }
  const std::string& type() const { return type_; }
  const std::string& step() const { return step_; }
  std::shared_ptr<VanyxSmartBLEWifiPointHelper> pointHelper() const { return pointHelper_; }
  std::shared_ptr<VanyxBLEPollDeviceService> activatorService();

  // ---- used by the plug-and-play part ----
  // The result funnel: every outcome passes here once (a retry may take it over).
  void bleWifiActivatorDidReceiveBLEWifiConfigDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                     const std::optional<VanyxError>& error);
  void _stopDiscover();
  void cleanTrackInfo();
  void configTrackWithError(const VanyxError& error, const std::string& linkStep);
  // The plug-and-play session kept by the BLE-only activation; its activation is cancelled at a stop.
  void setDev(VanyxBLEDevicePtr dev) { dev_ = std::move(dev); }

  // ---- the pairing state machine's messages ----
  void activeManagerStage(VanyxBLEActiveProtocol& manager, int64_t stage, const VanyxError& error) override;
  void activeManagerDidScanWifiListSuccess(VanyxBLEActiveProtocol& manager, const VanyxBLEDevicePtr& device,
                                           const Value& list, const std::optional<VanyxError>& error) override;

  // The device models of a Wi-Fi list reply (entries that are not dictionaries are skipped).
  static std::vector<VanyxBLEWifiModel> wifiModelsOfList(const Value& list);

  // Back to the state after creation (tests).
  void resetForTesting();

 private:
  friend class VanyxSmartBLEWifiActivatorAccess;
  VanyxSmartBLEWifiActivator();

  // Runs `task` on the main queue and returns once it ran.
  static void onMain(const std::function<void()>& task);
  // A run under way that has not reported its outcome: someone still waits for it.
  bool owesOutcome() const { return freeDate_ && reportedRun_ != run_; }
  // Hands an outcome to the delegate on the main queue, its error carrying the run's uuid.
  void deliverOutcome(const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::optional<VanyxError>& error);
  // A start that replaces a run still owed its outcome first gives it one: a paused run's middle error (as a
  // stop gives it), otherwise the cancel error 100, both with an empty device model. Nothing of it comes later.
  void endReplacedRun();
  // The middle error a stop reports: the device can list networks, the resume feature is on and the pairing
  // is paused with one stored.
  std::optional<VanyxError> pausedMiddleError(const VanyxBLEDevicePtr& device) const;
  void startConfigOnMain(std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration, StartSuccess success,
                         StartFailure failure);
  void tokenArrived(uint64_t run, const std::string& token, const VanyxBLEDevicePtr& device, StartSuccess success,
                    StartFailure failure);
  void startConfigBLEWifiDeviceWithDev(const VanyxBLEDevicePtr& device, StartSuccess success, StartFailure failure);
  void secureActivationAnswered(uint64_t run, const Value& result);
  bool pairRetryWithError(const std::optional<VanyxError>& error);
  void retryListen(uint64_t run, double elapsed, VanyxError error);
  bool isResetDeviceEnable(const VanyxBLEDevicePtr& device);
  void resetDeviceAfterConfigFail(int64_t code);
  void finalCallBackWithError(const VanyxError& error);
  // Reset when allowed, then the final callback (1 s later after a reset).
  void resetThenFinal(const VanyxError& error, int64_t resetCode);
  VanyxError errorOfActiveContainUUID(const VanyxError& error) const;
  std::optional<VanyxError> activeSuccessError(const Value& result) const;
  std::shared_ptr<VanyxSmartDeviceModel> modelOfBoundAnswer(const Value& result) const;
  bool isSupportConfigRepeat() const;
  VanyxBLEDevicePtr session() const;
  bool sessionConnectedAndReady(const VanyxBLEDevicePtr& device) const;
  void cleanReconnectDevice();
  void connectAndQueryWifiListTimeout();
  void deliverWifiList(const std::vector<VanyxBLEWifiModel>& list, const std::optional<VanyxError>& error);

  // ---- cloud watch and device reports ----
  void startDiscoverWithTimeout(double seconds);
  void addDeviceNotification();
  void removeDeviceNotification();
  void stateUpdate(const Notification& notification);
  void pollErrorEnds(const VanyxError& error);
  void deviceFound(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void deviceAdd(const Notification& notification);
  void deviceStateUpdate(const Notification& notification);
  void errorNetworkingReport(const Notification& notification);
  void wifiActivatorTimeoutAction();
  void plugPlayFallback();
  void startPlugPlayConfigWithAdv(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                  const std::string& token);
  bool reportBelongsToRun(const Value& object, bool needUuid) const;

  // ---- Wi-Fi transport ----
  void configStateReport(const Notification& notification);
  void replyQueryWifiList(const Notification& notification);
  void replyLoadDeviceLog(const Notification& notification);
  void pauseConfig();
  void resetMiddleData();
  void configStateCallbackWithModel(const VanyxBLEConfigStateModel& model);
  void stageFailureAfterLog(int32_t stage, int32_t status);
  void finishLogRequest(uint64_t request, std::optional<std::string> text, std::optional<VanyxError> error);

  // ---- plug-and-play and Zigbee sub-devices ----
  friend class VanyxBLEWifiActivatorZigbeeListener;
  void resultCallback(const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::optional<VanyxError>& error);
  void stopActivator();
  void zigbeeFail(const VanyxError& error, std::string_view step);
  void zigbeePaired(uint64_t run, const Value& result);
  void publishZigbeeSubDeviceMacAddressToGateway(const std::vector<std::string>& macs);
  void zigbeeGatewayMessage(uint64_t run, const Value& data);
  void zigbeeDeviceAdd(uint64_t run, const Notification& notification);
  void zigbeeActiveTimeoutAction();
  void zigbeeLogEventStep(std::string_view step, const std::optional<VanyxError>& error);
  void zigbeeLogEventSuccess();

  // ---- analytics ----
  Value attributesWithSuccess() const;
  Value attributesSuccessWithDeviceModel(const VanyxSmartDeviceModel& model) const;
  Value attributesWithError(const VanyxError& error) const;
  Value commonAttributes() const;
  void logEvent(Value attributes, const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void logEventWithDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void track(const Value& attributes, std::string_view step, std::string_view trackType) const;
  void trackStep(std::string_view step, std::string_view trackType) const;
  std::string configWayString() const;
  std::string eventToken() const;
  void miniProgramEvent(std::string_view event, Value attributes) const;

 public:
  static std::string logEventTypeMapping(uint32_t bleType);
  static std::string logEventTypeMappingWithAdv(const VanyxBLEAdvModel& advModel);
  static bool isVanyxApp();
  static bool isHalvineApp();

 private:
  std::weak_ptr<VanyxSmartBLEWifiActivatorDelegate> bleWifiDelegate_;
  std::shared_ptr<VanyxSmartBLEPairConfigurationProtocol> configuration_;
  std::string uuid_, pid_, token_, passwd_;
  int64_t homeId_ = 0;
  uint32_t bleType_ = 0;
  std::shared_ptr<VanyxBLEAdvModel> advModel_;
  uint64_t configWay_ = 0;
  VanyxBLEDevicePtr dev_;
  double configTimeout_ = 0;
  std::optional<WallTime> freeDate_;
  int32_t defaultTimeoutErrorCode_ = kVanyxBLEWifiDefaultTimeoutCode;
  std::shared_ptr<VanyxSmartDeviceModel> pollDevice_;
  std::optional<VanyxError> middleError_;
  bool isPauseConfig_ = false;
  bool isResume_ = false;
  bool isBleConnected_ = false;
  bool isPSK_ = false;
  int32_t bleProtocolV_ = 0;
  int64_t bleRSSI_ = 0;
  std::string router_ssid_;
  bool supportPlugplay_ = true;
  bool isNeedBleReset_ = true;
  bool miniProgramPair_ = false;
  std::string miniPairId_;
  std::optional<MonoTime> lastCallTime_;
  bool queryWifiHasTimeout_ = false;
  bool pairRetry_ = false;
  std::vector<int64_t> retryErrorList_;
  std::string retrySSID_, retryPWD_;
  StartSuccess retrySucc_;
  StartFailure retryFail_;
  bool startSuccessCalled_ = false;
  std::vector<std::string> successUUIDs_;
  std::string errorUUID_;
  std::string type_, step_, identifier_;
  std::shared_ptr<VanyxSmartBLEWifiPointHelper> pointHelper_;
  std::shared_ptr<VanyxBLEPollDeviceService> activatorService_;
  std::shared_ptr<VanyxSmartBLETokenService> tokenService_;
  // Wi-Fi list and device log requests.
  std::function<void(std::optional<std::vector<VanyxBLEWifiModel>>, std::optional<VanyxError>)> queryWifiCompletion_;
  std::function<void(std::optional<std::string>, std::optional<VanyxError>)> loadLogCompletion_;
  uint64_t logRequest_ = 0;
  // The run: bumped by every start and by the public stop; callbacks of another run are dropped.
  uint64_t run_ = 0;
  // The run whose outcome the funnel reported (0: none yet).
  uint64_t reportedRun_ = 0;
  // Notification registrations: the cloud watch's three, the device reports' four, the list reply's own.
  std::vector<ObserverToken> watchObservers_;
  std::vector<ObserverToken> deviceObservers_;
  ObserverToken wifiListObserver_;
  // Every delayed step and timer of the run (the 60 s plug-and-play timer, the 1 s watch start, the
  // post-reset final callback, the list and log time-outs, the two-step road's time-out). _stopDiscover
  // cancels them all.
  DelayedCalls delayed_;
  // The retry's 3 s wait, which outlives the _stopDiscover of the failure it retries.
  DelayedCalls retryDelayed_;
  // ---- the Zigbee sub-device pairing ----
  std::shared_ptr<VanyxSmartDevice> gatewayDevice_;
  std::string deviceMacAddress_;
  std::shared_ptr<VanyxSmartDeviceDelegate> zigbeeListener_;
  ObserverToken zigbeeAddObserver_;
  std::shared_ptr<VanyxBLELogEventService> zigbeeLogEvent_;
  double logDate_ = 0;  // seconds since 1970; 0 while no attempt records analytics
};

}  // namespace vanyx
