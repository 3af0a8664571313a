// VanyxSmartActivator: the app's one entry for pairing Wi-Fi devices, gateways and gateway sub-devices. The
// app obtains a register string, starts a run in a pairing mode and is told of its results through its
// delegate. The front hands each run to the pairing manager (whose mode driver talks to the device), or to
// the multi-device and sub-device services, answers the driver's cloud questions (poll, state check, home
// binding, record refresh, keys), records the run's analytics, and tells the app of gateways ready for
// pairing that it hears on the local network.
//
// A run has no timer: its limit is tested whenever the driver asks for work. Every cloud answer and every
// delayed step belongs to the run that started it; a reset or a new start drops them.
//
// All state lives on the main queue: the app's calls made elsewhere hop there (asynchronously, except the
// ones that answer a value), and driver, cloud and LAN callbacks arrive there. No lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"
#include "lan/socket_service.h"
#include "pairing/front/smart_activator_delegate.h"
#include "pairing/pairing_delegates.h"
#include "pairing/pairing_models.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxActivatorPointHelper;
class VanyxMultiActivatorService;
class VanyxPairingManager;
class VanyxSubDeviceActivatorService;
class VanyxSmartDeviceModel;

// kNotificationFindGatewayDevice (posted when a gateway ready for pairing announces itself on the LAN) is
// the LAN service's name, lan/socket_service.h.
// Analytics types the front gives its runs.
inline constexpr std::string_view kVanyxActivatorTypeAP = "wifi_config_ap_3";
inline constexpr std::string_view kVanyxActivatorTypeQRCode = "wifi_config_rq_code";
inline constexpr std::string_view kVanyxActivatorTypeQRCode4G = "wifi_config_rq_code_4g";
inline constexpr std::string_view kVanyxActivatorTypeGateway = "wifi_config_gateway";
inline constexpr std::string_view kVanyxActivatorTypeQRCodeDevice = "wifi_config_qr_code_device";
inline constexpr std::string_view kVanyxActivatorType4GGateway = "wifi_config_ap_4g_gateway";
// A run whose time-out is 0 or less runs this long (sub-device runs excepted).
inline constexpr double kVanyxActivatorDefaultTimeout = 100.0;
// Code of the AP+ resume without a register string ("Token is blank").
inline constexpr int64_t kVanyxActivatorBlankTokenCode = 207223;

class VanyxSmartActivator : public VanyxSmartPairingHandlerDelegate,
                            public VanyxSmartLogTrackHandleDelegate,
                            public VanyxSmartSocketChannelDelegate,
                            public std::enable_shared_from_this<VanyxSmartActivator> {
 public:
  // The process-wide front, registered with the LAN channel on first use.
  static VanyxSmartActivator& sharedInstance();
  // A front of its own, registered with the LAN channel (tests); the app uses sharedInstance().
  static std::shared_ptr<VanyxSmartActivator> create();
  ~VanyxSmartActivator() override;
  VanyxSmartActivator(const VanyxSmartActivator&) = delete;
  VanyxSmartActivator& operator=(const VanyxSmartActivator&) = delete;

  // --- Fields -----------------------------------------------------------------------------------------
  std::shared_ptr<VanyxSmartActivatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartActivatorDelegate> delegate) { delegate_ = std::move(delegate); }
  // Kept for the app; the front does not read them.
  const std::string& ssid() const { return ssid_; }
  void setSsid(std::string v) { ssid_ = std::move(v); }
  const std::string& password() const { return password_; }
  void setPassword(std::string v) { password_ = std::move(v); }
  // The home new devices join: the delegate's answer when it gives one (then kept), else the kept value.
  int64_t homeId();
  void setHomeId(int64_t v) { homeId_ = v; }
  VanyxActivatorApiService& activatorApiService();
  // The run's manager, made on first use; a reset drops it so that the next run gets a fresh one.
  const std::shared_ptr<VanyxPairingManager>& pairMgr();
  const std::shared_ptr<VanyxMultiActivatorService>& multiActivatorService() const { return multiActivatorService_; }
  const std::shared_ptr<VanyxSubDeviceActivatorService>& subActivatorService() const { return subActivatorService_; }
  const std::shared_ptr<VanyxActivatorPointHelper>& pointHelper() const { return pointHelper_; }
  double timeout() const { return timeout_; }
  bool isContinue() const { return isContinue_; }
  double continueTimeout() const { return continueTimeout_; }
  const std::string& step() const { return step_; }
  const std::string& identifier() const { return identifier_; }
  bool isAPPairingResumed() const { return isAPPairingResumed_; }
  // An AP+ resume sets it; it stays set until the app clears it.
  bool miniProgramPair() const { return miniProgramPair_; }
  void setMiniProgramPair(bool v) { miniProgramPair_ = v; }
  const std::string& miniPairId() const { return miniPairId_; }
  void setMiniPairId(std::string v) { miniPairId_ = std::move(v); }
  const std::string& routerSsid() const { return router_ssid_; }
  const std::string& deviceAp() const { return device_ap_; }
  // Set once the LAN channel reported that there is no route to a host; never cleared.
  bool noRoute2Host() const { return noRoute2Host_; }

  // The run is past its limit: (now - start) >= timeout; in a continuation phase (now - continueDate) >
  // continueTimeout, and never while the front waits for the app. An expired AP+ resume stops the manager.
  bool isTimeout() override;

  // --- Starts (time-outs in seconds; 0 or less gives 100 s unless said otherwise) ----------------------
  // A start that replaces a run still owed its final answer first gives that run the stop's last report
  // (step 4, VanyxActivatorErrorCodeCancelled); the AP+ resume goes on with the run it resumes.
  void startConfigWiFi(uint64_t mode, const std::string& ssid, const std::string& password,
                       const std::string& token, double timeout);
  void startConfigWiFi(uint64_t mode, const std::string& ssid, const std::string& password,
                       const std::string& token, const Value& regInfo, double timeout);
  // The general start. Mode 0 and 4 run through the multi-device service; a mode without a driver reports
  // 1501 at step 0 and starts nothing; mode 8 first fetches the QR-code token for the configuration's uuid.
  void startActiveDeviceWithConfigurations(VanyxSmartPairConfiguration config, uint64_t mode, double timeout);
  void startEZMultiConfigWiFiWithSsid(const std::string& ssid, const std::string& password, const std::string& token,
                                      double timeout);
  void startConfig4GGatewayByAP(const std::string& oper, const std::string& apn, const std::string& username,
                                const std::string& password, const std::string& token, const Value& regInfo,
                                double timeout);
  void activeGatewayDeviceWithGwId(const std::string& gwId, const std::string& productId, const std::string& token,
                                   double timeout);
  void startConfigWiFiWithToken(const std::string& token, double timeout);
  void startConfigWiFiWithToken(const std::string& token, const std::string& productId, double timeout);
  void startELinkConfigWithToken(const std::string& token, double timeout);
  // Mode 7: connects to an AP+ device to read its Wi-Fi list (reported through the delegate).
  void connectDeviceAndQueryWifiListWithTimeout(double timeout);
  void connectDeviceAndQueryWifiListWithConfigurations(VanyxSmartPairConfiguration config, double timeout);
  // Resumes an AP+ run with the router's credentials; an empty register string reports 207223 at step 0.
  void resumeAPPlusWithSSID(const std::string& ssid, const std::string& password, const std::string& token,
                            double timeout, const Value& reg = Value::object());
  // Gateway sub-devices; the time-out is taken as given (0 times out at the first check).
  void activeSubDeviceWithGwId(const std::string& gwId, double timeout, const Value& extensions = Value());
  void activeSubDeviceWithGwIdMacInstallCode(const std::string& gwId, const std::string& mac,
                                             const std::string& installCode, double timeout);
  void activeSubDeviceWithGwIdMac(const std::string& gwId, const std::string& mac, double timeout);
  void activeSubDeviceWithGwIdInstallCodes(const std::string& gwId, const Value& installCodes, double timeout);

  // --- During a run ------------------------------------------------------------------------------------
  // The app confirmed a security-level device: a new clock of the run's time-out starts.
  void continueConfigSecurityLevelDevice();
  // Resumes an AP run with new data (new clock); answers the manager's code (0 on success).
  int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param, std::optional<VanyxError>* error);
  void scanConnectableWiFiList(const VanyxSmartPairingScanWiFiListParam& param,
                               std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
                               VanyxFailureError failure);
  void resetDeviceWithUUID(const std::string& uuid);
  void stopActiveSubDeviceWithGwId(const std::string& gwId);
  // Ends the run with its cancel or time-out record (when it is pairing and has reported nothing), then
  // resets. A run that has not given its final answer yet (a failure at step 0 or 4, or the step-3 report
  // of a single-device run) gives the delegate one last report: step 4 with no device and
  // VanyxActivatorErrorCodeCancelled. Nothing of the run is reported after it, and nothing more is bound.
  void stopConfigWiFi();
  // Ends the run without analytics: pending steps are dropped and the next run gets a fresh manager.
  void resetActivator();
  // Whether a run was started and has neither given its final answer nor been stopped or reset.
  bool isRunOpen() const { return runOpen_; }

  // --- Results and analytics --------------------------------------------------------------------------
  // Every result of a run: the delegate calls of its step, then the run's success or failure record.
  void pairingWithResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step) override;
  void activatorEventSuccessWithDevId(const std::string& devId, const std::string& type, const std::string& isResume,
                                      const std::string& token, const std::string& time,
                                      const Value& extensions = Value());
  void activatorEventFailureWithType(const std::string& type, const std::string& isResume, const Value& step,
                                     const std::string& token, const VanyxError& error,
                                     const Value& extensions = Value());
  void subDeviceActivateFailurewithParentId(const std::string& parentId, const std::string& type, const Value& step,
                                            const std::string& token, uint64_t errorCode,
                                            const std::string& errorMsg);
  void logTrackStartWithAttribute(const Value& attribute, const Value& domesticExtensions) override;
  void logTrackStartWithAttribute(const Value& attribute) override;
  void logTrackFullLinkWithAttribute(const Value& attribute, const Value& infos, const std::string& trackType) override;
  void logTrackDeviceWithAttribute(const Value& attribute) override;

  // --- Answers to the drivers -------------------------------------------------------------------------
  bool respondsTo(VanyxPairingHandlerOp op) const override;
  void pollingDeviceWithToken(const std::string& token, std::function<void()> retry,
                              VanyxPairSuccessDeviceBlock success, VanyxPairErrorDeviceBlock failure) override;
  void checkDeviceStatusByDevId(const std::string& devId, const std::string& token,
                                std::function<void()> apCompensation) override;
  void deviceDataUpdate(const std::string& devId) override;
  void checkGatewayInfo(const std::string& devId, const std::string& token, VanyxSuccessHandler success,
                        VanyxFailureError failure) override;
  void resetDevice(const std::string& devId, const std::string& token, VanyxSuccessHandler success,
                   VanyxFailureError failure) override;
  void fetchInitKeyWithUUID(const std::string& uuid, VanyxSuccessString success, VanyxFailureError failure) override;
  void fetchPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict success, VanyxFailureError failure) override;
  void pairingDidPassWiFiToSecurityLevelDevice(const std::string& uuid) override;
  void didFailedToConnectWiFiToDevice(const std::string& ssid, const std::string& uuid,
                                      const VanyxError& error) override;
  void pairingDeviceReady() override;
  void pairingDeviceStateError(const VanyxError& error) override;
  void pairingError(const VanyxError& /*error*/, const VanyxSmartPairErrorDevice& /*errorDevice*/) override {}

  // --- Tokens, hotspot, discovery ---------------------------------------------------------------------
  static std::optional<std::string> currentWifiSSID();
  static std::optional<std::string> currentWifiBSSID();
  static void getSSID(VanyxSuccessString success, VanyxFailureError failure);
  static void getBSSID(VanyxSuccessString success, VanyxFailureError failure);
  // "vanyx.m.qrcode.parse" 4.0 with the scanned text.
  static void parseQRCode(const std::string& code, VanyxSuccessID success, VanyxFailureError failure);
  // Success with the register string (region code, token, secret). The first two keep the home id.
  void getTokenWithHomeId(int64_t homeId, VanyxSuccessString success, VanyxFailureError failure);
  void getTokenWithProductKey(const std::string& productKey, int64_t homeId, VanyxSuccessString success,
                              VanyxFailureError failure);
  void getTokenWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessString success,
                        VanyxFailureError failure);
  // Renews the token of a register string (or a bare token); success with the cloud's boolean.
  void renewalToken(const std::string& token, VanyxSuccessBOOL success, VanyxFailureError failure);
  // Asks whether a token has meanwhile activated a device; records a success point when it did. No report.
  void resumeToken(const std::string& token);
  void getDeviceSecurityConfigs(VanyxSuccessDict success, VanyxFailureError failure);
  // Joins the phone to a device hotspot (by name or name prefix) with its own analytics; leaves it.
  void connectWiFiWithSSID(const std::string& ssid, const std::string& password, VanyxSuccessHandler success,
                           VanyxFailureError failure);
  void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password, VanyxSuccessHandler success,
                                 VanyxFailureError failure);
  void disconnectWifiWithSSID(const std::string& ssid);
  // LAN channel: gateway announcements (types 0, 19, 35) and "no route to host" closes.
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  void socketDidUdpClosePort(VanyxSmartSocketChannel& channel, uint16_t port,
                             const std::optional<VanyxError>& error) override;

 private:
  struct MakeKey {};

 public:
  explicit VanyxSmartActivator(MakeKey);

 private:
  // Off the main queue: queues `call` there and answers true; on it: false (the caller goes on).
  bool hopToMain(std::function<void(VanyxSmartActivator&)> call);
  // Whether an answer or delayed step of run `run` (the generation it started in) may still act.
  bool isCurrent(uint64_t run) const { return run == generation_; }
  // A new run begins: answers and steps of the one before are dropped from now on.
  void beginRun();
  // The app started a run (after the reset that ended the one before): it is owed a final answer, and its
  // drivers' results reach the delegate again. `multiDevice`: several devices may each get a step 3
  // (multi-device EZ, gateway sub-devices), so only a failure, a stop or a sign-out ends it.
  void openRun(bool multiDevice);
  // The stop of a run, with its analytics; an open run gets `error` at step 4 once the reset is done.
  void endRun(const VanyxError& error);
  // A start that replaces a run still owed its final answer (every start but the AP+ resume, which goes on
  // with the Wi-Fi list run, and the sub-device starts, which end only a sub-device run, by a stop): the
  // replaced run hears its end as a stop gives it, step 4 with VanyxActivatorErrorCodeCancelled, before the
  // new run reports anything. Called once the start has dropped what the replaced run had under way.
  void endReplacedRun();
  // The user signed out: the run ends as a stop does, with VanyxErrorCodeSignedOut. Runs on the main queue
  // before sign-out answers. At sign-out's closing (`takeBack`, sdk/session_end.h) a multi-device EZ run
  // also takes back its unfinished devices, as its stop does; at the session end nothing more is sent.
  void endRunAtSignOut(bool takeBack);
  // The one way results reach the delegate: the run's records, the delegate calls, the end of an open run.
  void deliverResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step);
  // Whether this answer is the last one the run owes the app.
  bool isFinalAnswer(const std::optional<VanyxError>& error, uint64_t step) const;
  // Dates, time-out (defaulted when `defaulted`) and, when `newIdentity`, a fresh analytics link id.
  void prepareRun(double timeout, bool newIdentity);
  // The common launch of a manager run.
  void launch(VanyxSmartPairConfiguration config, uint64_t mode, double timeout);
  void fillUserFields(VanyxSmartPairConfiguration& config) const;
  // Starts the manager in `mode`; a mode without a driver reports 1501 at step 0 instead.
  void startManager(const VanyxSmartPairConfiguration& config, uint64_t mode);
  void logStart(uint64_t mode, bool slApDisable, const std::string& ssid) const;
  std::shared_ptr<VanyxSmartLogTrackConfiguration> makeLogTrack(std::string_view type);
  void reportFailureBeforeFound(const VanyxError& error, uint64_t step);
  void fetchQRTokenAndLaunch(VanyxSmartPairConfiguration config, double timeout);
  void prepareSubDeviceRun(double timeout);
  std::function<void(const Value&, const std::optional<VanyxError>&, int64_t)> subDeviceResultHandler();

  // Driver answers' internal steps.
  void bindHomeWithDevId(const std::string& devId, uint64_t run);
  void deviceDataUpdate(const std::string& devId, uint64_t run);
  void checkDeviceStatus(const std::string& devId, const std::string& token, uint64_t run);
  void deviceReady(const std::string& devId, const Value& record, uint64_t run);
  void refreshed(const std::string& devId, uint64_t run);
  void trackRecord(const Value& extraAttributes, const std::string& infoStep);

  // Result handling: the run's success or failure record, then the delegate calls of the step.
  void recordResult(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error,
                    uint64_t step);
  void reportToDelegate(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error,
                        uint64_t step);
  std::string managerType();
  std::string isResumeText() const;
  void postFullLink(const Value& attributes, std::string_view trackType);
  // The gateway's ids, `extensions` and the domestic names of a failure record.
  void addFailureContext(Value& attributes, const std::string& type, const Value& extensions);
  void recordStop();
  Value withPairId(Value attributes) const;
  void postHotspotEvent(std::string_view eventId, Value attributes) const;
  void hotspotJoined(bool joined, const std::optional<VanyxError>& error, VanyxSuccessHandler success,
                     VanyxFailureError failure);

  std::weak_ptr<VanyxSmartActivatorDelegate> delegate_;
  std::string ssid_;
  std::string password_;
  int64_t homeId_ = 0;
  std::shared_ptr<VanyxActivatorApiService> activatorApiService_;
  std::shared_ptr<VanyxPairingManager> pairMgr_;
  std::shared_ptr<VanyxMultiActivatorService> multiActivatorService_;
  std::shared_ptr<VanyxSubDeviceActivatorService> subActivatorService_;
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrackConfiguration_;  // the manager holds it weakly
  std::function<void()> apCompensation_;
  std::shared_ptr<VanyxActivatorPointHelper> pointHelper_;
  std::optional<WallTime> freeDate_;   // start of the run for elapsed-time analytics
  std::optional<MonoTime> startDate_;  // start of the run for the time-out
  double timeout_ = 0;
  bool isContinue_ = false;
  std::optional<MonoTime> continueDate_;  // none while the front waits for the app
  double continueTimeout_ = 0;
  std::string step_;
  std::string identifier_;
  bool isAPPairingResumed_ = false;
  bool miniProgramPair_ = false;
  std::string miniPairId_;
  std::string router_ssid_;
  std::string device_ap_;
  bool noRoute2Host_ = false;
  uint64_t generation_ = 0;  // raised by every start and reset
  bool runOpen_ = false;     // a started run still owes the app its final answer
  bool runMultiDevice_ = false;
  bool runEnded_ = false;    // stopped or ended by sign-out: results are dropped until the next start
  uint64_t sessionEndToken_ = 0;
  uint64_t sessionClosingToken_ = 0;
  DelayedCalls delayed_;     // the retries and the step-3 report of the current run
};

}  // namespace vanyx
