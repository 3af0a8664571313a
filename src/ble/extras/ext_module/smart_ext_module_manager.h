// VanyxSmartExtModuleManager: the phone's side of the communication modules (NB-IoT, Wi-Fi, Cat.1) plugged
// into BLE devices. It learns which module a device carries (by asking the device, or from the records the
// device sends by itself), keeps each device's last record, tells listeners when a module is plugged in or
// pulled out, reports the record to the cloud and activates the module with the parameters the cloud
// answers. Manual Wi-Fi and Cat.1 activations wait up to 60 s each for the cloud's confirmation.
//
// Threads: every method is safe from any thread. Records and the handler table are guarded by one lock and
// the listener list by another; neither is held while calling out. Every block of a call, every listener
// call and the plug-state notification run on the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartRequest;
class VanyxSmartExtenModuleModel;
class VanyxSmartExtenModuleReport;

// Posted on the main queue when a device's plug state changed; user info {"devId", "state" (number)}.
inline constexpr std::string_view kVanyxBleExtModuleStatusChangeNotification =
    "VanyxBleExtModuleStatusChangeNotification";
// How long a manual Wi-Fi or Cat.1 activation waits for the cloud's confirmation, and the device for its
// query answer (seconds).
inline constexpr double kVanyxExtModuleActivateTimeout = 60.0;
inline constexpr double kVanyxExtModuleQueryTimeout = 30.0;
// The config types of the module information query and of the activation payload.
inline constexpr uint64_t kVanyxBleExtModuleQueryType = 0x50;
inline constexpr uint64_t kVanyxBleExtModuleActivateType = 0x51;

// A plug-status listener. Held by the manager until it is unregistered.
class VanyxSmartExtModuleStatusListeningDelegate {
 public:
  virtual ~VanyxSmartExtModuleStatusListeningDelegate() = default;
  // The device's module was plugged in (state non-zero) or pulled out (0); on the main queue.
  virtual void extendedModule(const std::string& devId, int64_t state) = 0;
};

// One pending manual activation: the caller's blocks and its own deadline.
class VanyxExtModuleActivateCallback {
 public:
  VanyxExtModuleActivateCallback(VanyxSuccessHandler success, VanyxFailureError failure)
      : success(std::move(success)), failure(std::move(failure)) {}
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  // The deadline of this activation; cancelled by whoever takes the callback out of its list.
  void setDeadline(TimerHandle deadline);
  void cancelDeadline();

 private:
  std::mutex mutex_;
  TimerHandle deadline_;
};
using VanyxExtModuleActivateCallbackPtr = std::shared_ptr<VanyxExtModuleActivateCallback>;

// The pending manual activations of one device, oldest first. Each operation holds the handler's lock; the
// one that takes a callback out of the list is the one that calls its block.
class VanyxExtModuleActivateCallbackHandler {
 public:
  explicit VanyxExtModuleActivateCallbackHandler(std::string devId) : devId_(std::move(devId)) {}
  const std::string& devId() const { return devId_; }
  // Appends at the tail (none is ignored).
  void addCallback(const VanyxExtModuleActivateCallbackPtr& callback);
  // Removes and returns the head; none when the list is empty.
  VanyxExtModuleActivateCallbackPtr getAndRemoveFirstCallback();
  // Removes the callback wherever it stands; answers whether it was in the list.
  bool removeCallback(const VanyxExtModuleActivateCallbackPtr& callback);
  // Drops the head.
  void removeFirstCallback();
  size_t count() const;

 private:
  const std::string devId_;
  mutable std::mutex lock_;
  std::vector<VanyxExtModuleActivateCallbackPtr> listArray_;
};

class VanyxSmartExtModuleManager {
 public:
  // The one manager of the process, made on first use; it observes the cloud's confirmations from then on.
  static VanyxSmartExtModuleManager& sharedInstance();
  VanyxSmartExtModuleManager(const VanyxSmartExtModuleManager&) = delete;
  VanyxSmartExtModuleManager& operator=(const VanyxSmartExtModuleManager&) = delete;

  // The activation road with the parameters {"auto": automatic}, after checking the device id.
  void activateExtendedModule(const std::string& devId, bool automatic, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  // The road with {"ssid", "pwd", "auto"}, after checking the device id and that name and password are set.
  void activateExtendedWiFiModule(const std::string& devId, bool automatic, const std::string& ssid,
                                  const std::string& password, VanyxSuccessHandler success, VanyxFailureError failure);
  // A manual activation (the automatic flag off).
  void activeExtenModuleByBLEActived(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  // The activation road: ask the device for its record (0x50, 30 s), report it to the cloud and write the
  // activation payload (0x51) of its module type with the cloud's parameters. `params` may hold "auto"
  // (boolean), "ssid" and "pwd" (strings). Exactly one block runs, on the main queue: for a manual Wi-Fi or
  // Cat.1 activation success waits for the cloud's confirmation (at most 60 s), otherwise it follows the
  // write. Errors of the session, of the write and of the cloud reach the caller unchanged.
  void activateExtendedModule(const std::string& devId, const Value& params, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  // A record the device sent by itself (config type 0x50): cached and compared; reported and, for Cat.1
  // modules and plugged NB-IoT modules, activated when the record asks for its report (not while a query of
  // the device waits: the record is its answer, and the query's road reports it). Absent bytes, an absent
  // device id and a record that does not read are dropped.
  void saveExtendedModuleInfoData(const Bytes& data, const std::string& devId);
  // From the cached record: -1 without a readable record; 1 for an NB-IoT module whatever its plug state;
  // for other types the type when plugged in, else 0.
  int64_t getExtModuleType(const std::string& devId) const;
  // The same rule applied to record bytes.
  static int64_t moduleTypeOfRecord(const std::optional<Bytes>& record);

  // Adds a listener unless it is listed already (none is ignored); removes it.
  void registerExtModuleStatusListeningDelegate(const std::shared_ptr<VanyxSmartExtModuleStatusListeningDelegate>& l);
  void unregisterExtModuleStatusListeningDelegate(const std::shared_ptr<VanyxSmartExtModuleStatusListeningDelegate>& l);

  // The device's cached record, or none.
  std::optional<Bytes> moduleInfoData(const std::string& devId) const;
  // Manual activations of the device waiting for the cloud.
  size_t pendingActivations(const std::string& devId) const;
  // Forgets records, handlers (their deadlines cancelled, blocks not called) and listeners (tests).
  void resetForTesting();

 private:
  VanyxSmartExtModuleManager();
  friend class NeverDestroyed<VanyxSmartExtModuleManager>;

  void queryRoad(const std::string& devId, const Value& params, VanyxSuccessHandler success,
                 VanyxFailureError failure);
  void afterQuery(const std::string& devId, const VanyxBLEDevicePtr& session, const Value& params, const Bytes& data,
                  VanyxSuccessHandler success, VanyxFailureError failure);
  void activateByType(const std::string& devId, const VanyxBLEDevicePtr& session,
                      const std::shared_ptr<VanyxSmartExtenModuleModel>& model, bool automatic, const Value& params,
                      const std::shared_ptr<VanyxSmartExtenModuleReport>& report, VanyxSuccessHandler success,
                      VanyxFailureError failure);
  // Manual Wi-Fi and Cat.1 activations: queued, then written; the confirmation, the write's failure or the
  // deadline ends each.
  void activateAwaitingCloud(const std::string& devId, const VanyxBLEDevicePtr& session, int64_t moduleType,
                             const std::shared_ptr<VanyxSmartExtenModuleReport>& report, const Value& params,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  // The checks of each module type's command, then the write.
  void sendActivateCommand(const VanyxBLEDevicePtr& session, int64_t moduleType,
                           const std::shared_ptr<VanyxSmartExtenModuleReport>& report, const Value& params,
                           VanyxSuccessHandler success, VanyxFailureError failure);
  void reportModuleInfo(const std::string& devId, const Bytes& data, bool automatic, int64_t reportType,
                        std::function<void(const std::shared_ptr<VanyxSmartExtenModuleReport>&)> success,
                        VanyxFailureError failure);
  // The report type: 2 for an unplugged module, or for a module other than NB-IoT with bind state 0 that the
  // cloud already counts as activated; else 1.
  int64_t reportTypeOf(const std::string& devId, const VanyxSmartExtenModuleModel& model) const;
  static bool isExtModuleActivated(const std::string& devId);
  // Compares the new record's plug state with the cached one's and stores the new record, in one step;
  // announces a change (or a first record) on the main queue.
  void storeAndAnnounce(const std::string& devId, const Bytes& data, const VanyxSmartExtenModuleModel& model);
  void announce(const std::string& devId, int64_t state);
  std::shared_ptr<VanyxExtModuleActivateCallbackHandler> handlerFor(const std::string& devId, bool make);
  void extModuleActived(const Notification& notification);
  void queriesInFlightChange(const std::string& devId, int change);

  std::shared_ptr<VanyxSmartRequest> request_;
  std::vector<ObserverToken> observers_;

  mutable std::mutex mutex_;  // guards the two tables below
  std::map<std::string, std::shared_ptr<VanyxExtModuleActivateCallbackHandler>> handlersDict_;
  std::map<std::string, Bytes> moduleInfoDataCache_;
  // Queries waiting for their answer, by device. The dispatcher hands the record that answers a query to
  // saveExtendedModuleInfoData as well: while one waits, a record is the query's, whose road reports and
  // activates it (doing it twice would run two transfers on one session at once).
  std::map<std::string, int> queriesInFlight_;

  mutable std::mutex delegateLock_;  // guards the listener list
  std::vector<std::shared_ptr<VanyxSmartExtModuleStatusListeningDelegate>> plugStausDelegates_;
};

// The process-wide serial queue for extension-module work, made on the first call and labelled
// "com.zv.ext.module.serialQueue-" and a new UUID. The manager's own work does not run on it.
std::shared_ptr<DispatchQueue> VanyxEMSerialQueue();

}  // namespace vanyx
