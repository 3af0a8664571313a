// VanyxSmartBLEWifiMultier: pairs several dual-mode devices (BLE plus Wi-Fi) in one run. The app appends the
// devices its scan found; each takes one road: ordinary pairing (credentials and token over the device's own
// BLE session, at most `multiPairMaxConnection` at a time, 1 for 0), batch pairing through a beacon-Wi-Fi
// master (VanyxBLEBWHelper) or pre-activation over BLE. Whatever the road, a device counts as paired when the
// cloud reports it: the run polls "vanyx.m.device.list.token" every 2 s and hands each online device to the
// delegate once. It also reports failed BLE steps, a 120 s time-out per started device (106), the cloud's
// error devices, the error stages beacon-Wi-Fi devices advertise, and poll failures ("EXPIRE" ends polling).
//
// Threads: entries may be called from any thread; the state is guarded by one lock; every wait (slot, poll,
// watcher, time-outs) is a timer on the SDK's clock, delivered on the main queue. A stopped run drops the
// late answers and completions of its devices.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxBLEAdvModel;
class VanyxBLEBWPreActiveService;
class VanyxSmartBLEWifiConfiguration;
class VanyxSmartBLEWifiMultier;
class VanyxSmartBLEWifiMultierTracker;
class VanyxSmartDeviceModel;

// Posted by the scanner for a beacon-Wi-Fi error frame: {"uuid": MAC text, "stage", "status"}.
inline constexpr std::string_view kVanyxBeaconWiFiErrorUploadNotification = "VanyxBeaconWiFiErrorUpload";
// The 120 s time-out of a started device (domain "com.ble.www").
inline constexpr int32_t kVanyxBLEWifiMultiTimeoutCode = 106;

// Per-device parameters of an append.
class VanyxSmartBLEMultiParams {
 public:
  // 0: a beacon-Wi-Fi device takes batch pairing, others ordinary pairing; 1: pre-activation; other: ordinary.
  int64_t activeType = 0;
};

class VanyxSmartBLEWifiMultierDelegate {
 public:
  virtual ~VanyxSmartBLEWifiMultierDelegate() = default;
  // An ordinary device's operation started, or a batch holding the device was accepted by its master.
  virtual void bleWifiMuliterDidStartActive(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxBLEAdvModel>&) {}
  // A paired device (model, no error); a device whose BLE step failed or timed out (a model with the uuid
  // only, and the error); or a failure naming no known device (no model).
  virtual void bleWifiMuliterDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiMultier&,
                                                           const std::shared_ptr<VanyxSmartDeviceModel>&,
                                                           const std::optional<VanyxError>&) {}
};

class VanyxSmartBLEWifiMultier : public std::enable_shared_from_this<VanyxSmartBLEWifiMultier> {
 public:
  static std::shared_ptr<VanyxSmartBLEWifiMultier> create();
  ~VanyxSmartBLEWifiMultier();

  void setDelegate(std::weak_ptr<VanyxSmartBLEWifiMultierDelegate> delegate);
  std::shared_ptr<VanyxSmartBLEWifiMultierDelegate> delegate() const;
  void setConfig(std::shared_ptr<VanyxSmartBLEWifiConfiguration> config);
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config() const;

  void appendDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  void appendDevice(const std::shared_ptr<VanyxBLEAdvModel>& device, const VanyxSmartBLEMultiParams& params);
  // Withdraws a device that has not started (a cancel event); a started one goes on.
  void removeDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  // Starts the run (no effect without a configuration).
  void startConfigWifi();
  // Ends the run; a pre-activated device the cloud registered and the run did not hand over is taken back.
  void stopConfigWifi();
  // The end of the signed-in session: each device of a running run not yet reported fails once with 1530
  // (`vanyxsdk_signedOutError()`, queued on the main queue before sign-out answers), then the run stops and
  // sends nothing more.
  void endRunAtSessionEnd();

  // Pure readings of the cloud's poll answer (also for the fuzz target): whether a device record says its
  // Wi-Fi is enabled (no "meta"."wifiEnable" counts as enabled), and the error of an "errorDevices" entry.
  static bool wifiEnabledOf(const Value& originJson);
  static VanyxError errorOfEntry(const Value& entry);

  // ---- state, for tests ----
  bool activing() const;
  bool isPolling() const;
  size_t pendingCount() const;
  std::vector<std::string> processList() const;
  bool published(const std::string& uuidOrMac) const;
  std::shared_ptr<VanyxSmartBLEWifiMultierTracker> trackerOf(const std::string& uuid) const;
  // The pre-activation service, made on first use with its result and failure callbacks installed.
  std::shared_ptr<VanyxBLEBWPreActiveService> preActService();
  std::shared_ptr<VanyxBLEBWPreActiveService> preActServiceIfMade() const;

 private:
  VanyxSmartBLEWifiMultier();
  struct Slot;

  // The session end's end of the run; at sign-out's closing (sdk/session_end.h) with the stop's take-back
  // of pre-activated devices, which sign-out waits for.
  void endRunSignedOut(bool takeBack);
  void stopRun(bool takeBack);
  void appendNormalDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  void doActive();
  void pump();
  void runOperation(uint64_t generation, uint64_t slotId, const std::shared_ptr<VanyxBLEAdvModel>& device);
  void releaseSlot(uint64_t slotId);
  void bleStepSucceeded(uint64_t generation, uint64_t slotId, const std::shared_ptr<VanyxBLEAdvModel>& device);
  void bleStepFailed(uint64_t generation, uint64_t slotId, const std::shared_ptr<VanyxBLEAdvModel>& device,
                     const VanyxError& error);
  void armTimeout(uint64_t generation, const std::shared_ptr<VanyxBLEAdvModel>& device);
  void checkTimeout(uint64_t generation, const std::shared_ptr<VanyxBLEAdvModel>& device);
  void checkTaskRunning(uint64_t generation);
  void pollDeviceWithToken(uint64_t generation, const std::string& token);
  void handlePollAnswer(uint64_t generation, const Value& result, const std::string& pollToken);
  void handlePollFailure(uint64_t generation, const VanyxError& error);
  void deviceOnline(uint64_t generation, const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void beaconWiFiErrorUpload(const Notification& notification);
  void installHelperCallbacks();
  void forgetBatchDevice(const std::string& uuid);
  void deliver(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error,
               const std::string& suppressedBy);
  Value deviceAttributes(const std::shared_ptr<VanyxBLEAdvModel>& device) const;
  void sendEvent(std::string_view event, const std::string& uuid, const Value& attributes,
                 Value (VanyxSmartBLEWifiMultierTracker::*builder)(WallTime, const Value&) const);
  bool current(uint64_t generation) const;

  mutable std::recursive_mutex lock_;
  std::weak_ptr<VanyxSmartBLEWifiMultierDelegate> delegate_;
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config_;
  bool activing_ = false;
  bool isPolling_ = false;
  uint64_t generation_ = 1;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> pendingList_;
  std::vector<std::string> processList_;
  std::set<std::string> publishedSet_;
  std::map<std::string, std::shared_ptr<VanyxSmartBLEWifiMultierTracker>> trackDict_;
  std::map<std::string, std::string> uploadedErrorBWDevs_;
  WallTime startDate_{};
  std::shared_ptr<VanyxBLEBWPreActiveService> preActService_;
  // Ordinary operations: waiting for a slot, and the slots in use.
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> scheduled_;
  std::set<uint64_t> runningSlots_;
  // Beacon-Wi-Fi devices handed to the batch helper (uuids, append order) and not handed back: waiting for a
  // batch, or started by one and not yet reported. The helper's stop forgets them; the session end does not.
  std::vector<std::string> batchDevices_;
  // Devices that heard the 120 s time-out: their end was told.
  std::set<std::string> timedOut_;
  uint64_t nextSlotId_ = 1;
  std::shared_ptr<VanyxActivatorApiService> request_;
  ObserverToken errorUploadObserver_;
  DelayedCalls delayed_;
  // Disconnects after delivered credentials outlive a stop: the device should not keep the link.
  DelayedCalls disconnects_;
  uint64_t sessionEndToken_ = 0;  // its action in the session end's list (sdk/session_end.h)
  uint64_t sessionClosingToken_ = 0;  // and in sign-out's closing list
};

}  // namespace vanyx
