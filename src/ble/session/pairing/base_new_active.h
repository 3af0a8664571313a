// VanyxBLEBaseNewActive: the pairing pipeline every single-device pairing manager builds on. A start runs the
// generation's ordered steps (cloud key, connect, device information, chip check, cloud registration,
// activation on the device, cloud sync, ...) one at a time on an operation queue: a step that waits for an
// answer suspends the queue, and the answer resumes it (next step) or cancels it (the attempt is over). A
// 60 s time-out, a cancel and Bluetooth switching off end an attempt from outside. Results go to `delegate`
// (and the `failure` block) on the main queue, exactly once per attempt; a first failure of a bleType-5
// device may instead be retried once (disconnect, re-scan, restart).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ble/frame/scan/dev_info_models.h"
#include "ble/core/log_event_service.h"
#include "ble/core/active_protocols.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "foundation/operation_queue.h"

namespace vanyx {

class VanyxBLEBaseNewConfig;

inline constexpr std::string_view kNotificationBLEBluetoothClose = "kNotificationBLEBluetoothClose";
// Analytics event ids of a pairing attempt.
inline constexpr std::string_view kVanyxBLEActiveRecordEvent = "a5edb7fb59a6b10ff6959150ddf73388";
inline constexpr std::string_view kVanyxBLEActiveStartEvent = "bc78b0af622a504d8d1d7dc12bf84f0c";
inline constexpr std::string_view kVanyxBLEActiveSuccessEvent = "3c99d3ab3debaf41d896296b490d2a85";
inline constexpr std::string_view kVanyxBLEActiveFailureEvent = "f22f53893cedc95aa34844b792f341ba";

// Overall time-out of one attempt, and the listening time of a retry (seconds).
inline constexpr double kVanyxBLEActiveTimeoutSeconds = 60;
inline constexpr double kVanyxBLEActiveRetryListenSeconds = 10;

class VanyxBLEBaseNewActive : public VanyxBLEActiveProtocol,
                              public std::enable_shared_from_this<VanyxBLEBaseNewActive> {
 public:
  ~VanyxBLEBaseNewActive() override;

  // ---- called from outside ----
  void startActiveWithDevice(const VanyxBLEDevicePtr& device,
                             std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate) override;
  // Ends the running attempt as cancelled (100, reported once); nothing when no attempt runs.
  void stopActive() override;
  // Drops every queued step and the session's pending pairing command, without a report.
  void cancelActive() override;

  // Result blocks of a dual-mode pairing; when `failure` is set it also gets the final error of any pairing.
  void setResultBlocks(VanyxSuccessID success, VanyxFailureError failure);

  // ---- state, for the generations and for tests ----
  VanyxBLEDevicePtr deviceInfo() const;
  std::shared_ptr<VanyxBLEBaseNewConfig> config() const;
  bool isTimeout() const { return isTimeout_.load(); }
  bool hasRetry() const { return hasRetry_.load(); }
  // True from a start until its outcome has been reported.
  bool isRunning() const { return running_.load(); }
  int64_t logIndex() const { return logIndex_.load(); }
  Value regRes() const;
  // Finishes the post-activation sync of a device that registered itself in the cloud (a dual-mode device
  // over Wi-Fi): the registration result becomes {"devId"} and the sync step runs.
  void syncDeviceInfoWithRegisteredDevId(const std::string& devId) {
    setRegRes(Value{{"devId", devId}});
    syncDeviceInfo();
  }
  Value device() const;
  std::optional<VanyxBLESecurityDevInfo> securityDevInfo() const;
  // The device-information reply of a Classic or Plus device (none before the step, or for Security devices).
  std::optional<VanyxBLEDevInfo> baseDevInfo() const;
  std::string pairID() const;
  VanyxBLELogEventService logEventService() const;
  const std::vector<int64_t>& supportRetryBLETypeList() const { return supportRetryBLETypeList_; }
  const std::vector<int64_t>& retryErrorList() const { return retryErrorList_; }

  // ---- results, failures and retry ----
  void actievSuccess(const VanyxBLEDevicePtr& device, const std::string& devId, uint64_t capability);
  void activeSuccessError(const VanyxBLEDevicePtr& device, const Value& result);
  // The known cloud bind errors by cloud code (a new dictionary each call).
  static Value activeSuccessErrorTable();
  virtual void failureError(const VanyxError& error);
  void deviceActiveFailureWithErrorCode(int64_t code, const std::string& message);
  void onActiveTimeOut();
  void onActiveCancel();
  void onActiveBluetoothClose();
  bool canPairRetry(const std::optional<VanyxError>& error) const;
  void pairRetry(const VanyxError& error);
  void startListeningWithUUID(const std::string& uuid, std::function<void(const VanyxBLEDevicePtr&)> success,
                              VanyxSuccessHandler failure);
  void stopListening(bool clearCache);
  void logEventStepWithError(const std::optional<VanyxError>& error);
  // The analytics step name of an error code.
  static std::string activeStepNameOfCode(int64_t code);

 protected:
  using Step = std::shared_ptr<Operation>;
  struct StepOps {
    Step getEncKeyOP, startConnectOP, getDevInfoOP, sendPWDOP, handleChipOP, reg2ServerOP, activeDeviceOP,
        activeExtModuleOP, syncDeviceOP, queryFittingInfoOP, queryDPOP, notifyOP;
  };

  VanyxBLEBaseNewActive();
  // Call once the object is owned by a shared_ptr (the factories do): starts observing Bluetooth-off.
  void observeBluetoothClose();

  // ---- hooks of the generations ----
  virtual std::vector<Step> hookProcess(const StepOps&) { return {}; }
  virtual void preActiveConfig() {}
  virtual void configCryptology(const Value& /*result*/) {}
  virtual void registerToServer() {}
  virtual void activateExtModule() {}
  virtual void queryFittingInfo() {}
  virtual std::string activeTypeName() const { return "VanyxBLEBaseNewActive"; }

  // ---- step bodies ----
  virtual void fetchEncryptionKey();
  virtual void startConnect();
  virtual void getDeviceInfo();
  virtual void sendSetPWDCommand();
  virtual void handleChipEncrypt();
  virtual void doActiveDevice();
  virtual void syncDeviceInfo();
  virtual void queryDeviceDP();
  virtual void notifyDelegate();
  void activeFail(const std::string& devId);

  // A step of a generation's own (counted like the pipeline's steps).
  Step operationWithTask(std::function<void()> body);
  // Ends the running attempt: true for the one caller that ends it (the time-out is cancelled).
  bool finishAttempt();

  // ---- step mechanics ----
  // The queue of the running attempt (steps capture it so that a late answer acts on its own attempt).
  std::shared_ptr<OperationQueue> currentQueue() const;
  void suspendQueue(const std::shared_ptr<OperationQueue>& queue);
  // Resumes the queue, or cancels it when the attempt has ended meanwhile.
  void resumeOrCancel(const std::shared_ptr<OperationQueue>& queue);
  void cancelQueue(const std::shared_ptr<OperationQueue>& queue);
  // A step failure: failure path, analytics, log, cancel (or only the cancel once the attempt has ended).
  void stepFailed(const std::shared_ptr<OperationQueue>& queue, const VanyxError& reported,
                  const std::optional<VanyxError>& recorded, const std::string& logText);
  void logStep(const std::string& text) const;
  // A step's log text: " <step number>、<text>".
  static std::string stepText(int64_t index, const std::string& text) {
    return fmt::format(" {}\u3001{}", index, text);
  }
  // The registry state of the session being paired.
  void setRegistryState(uint64_t state) const;
  void disconnectSession() const;
  void setRegRes(Value result);
  // ---- the cloud registration step of the Plus and Security generations ----
  // Opens the step: suspends the queue and logs the start. Answers the queue to resume, or none when the
  // attempt has timed out meanwhile (its steps and the session's pairing command are then dropped).
  std::shared_ptr<OperationQueue> openRegistrationStep();
  // Keeps the cloud's registration result; true while the attempt of `queue` still waits for it, otherwise
  // `queue` is cancelled.
  bool keepRegistrationResult(const std::shared_ptr<OperationQueue>& queue, const Value& result);
  // A failed registration request: the link is dropped and the step fails with the cloud's error.
  void registrationFailed(const std::shared_ptr<OperationQueue>& queue, const VanyxError& error,
                          const std::string& logText);
  // ---- dual-mode halves ----
  // Runs hookProcess's steps as a new attempt for `device`, without the single-mode start's registry state,
  // time-out or retry: the dual-mode managers report through their own blocks.
  void execStepsOfDevice(const VanyxBLEDevicePtr& device);
  void setIsTimeout(bool value) { isTimeout_.store(value); }
  void setPairID(std::string pairID);
  void updateLogEventService(const std::function<void(VanyxBLELogEventService&)>& change);
  double freeDate() const;
  // Schedules the attempt's overall time-out (a generation without a cloud key step arms it itself).
  void armTimeout();

 private:
  void startAttempt(const VanyxBLEDevicePtr& device, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                    bool keepRetry);
  void execActive();
  Step operationWithHandle(void (VanyxBLEBaseNewActive::*body)());
  void cancelTimeout();
  // Delivers a failure to the delegate and the failure block on the main queue, once per attempt.
  void reportFailure(const VanyxError& error);
  void runRetryAfterPause(const VanyxError& error);
  void startRetryListening(const VanyxError& error, const std::string& uuid);

  mutable std::mutex activeStateMutex_;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo_;
  std::shared_ptr<VanyxBLEBaseNewConfig> config_;
  std::shared_ptr<OperationQueue> queue_;
  Value regRes_;
  Value device_;
  std::optional<VanyxBLESecurityDevInfo> securityDevInfo_;
  std::optional<VanyxBLEDevInfo> baseDevInfo_;
  std::string pairID_;
  VanyxBLELogEventService logEventService_;
  double freeDate_ = 0;
  VanyxSuccessID successBlock_;
  VanyxFailureError failureBlock_;
  // The retry's one-shot success slot and its listening timer.
  std::function<void(const VanyxBLEDevicePtr&)> listenSuccess_;

  std::atomic<bool> isTimeout_{false};
  std::atomic<bool> hasRetry_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> attemptNumber_{0};
  std::atomic<int64_t> logIndex_{0};
  const std::vector<int64_t> supportRetryBLETypeList_{5};
  const std::vector<int64_t> retryErrorList_{101, 102, 103, 104, 105, 109, 111, 112, 121, 122, 135, 136, 400};

  ObserverToken bluetoothCloseObserver_;
  // The overall time-out, the delayed report and the retry's pauses and listening timer.
  DelayedCalls delayed_;
};

}  // namespace vanyx
