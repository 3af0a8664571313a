// VanyxOTACenter: the shared firmware update centre. It looks firmware up in the cloud, checks a device's
// firmware list before an update, runs at most one update executor per device, lets the app answer a
// signal warning, cancels cloud-driven updates, answers status queries, keeps the boot-update flags, and
// publishes every status change of an update as "kNotificationUniOTAUpgradeInfo" (object {"devId"}, the
// status record, a copy, in userInfoObjects["statusModel"]), which the device object turns into its
// delegate's otaUpdateStatusChanged.
//
// Threads: the operations may be called from any thread; they move to the main queue, where executors and
// tasks run and where the app's blocks arrive. The registry and the boot flags each have their own lock,
// never held together nor while a callback runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/device_firmware_requests.h"
#include "device/firmware_status_model.h"
#include "device/firmware_upgrade_model.h"
#include "foundation/blocks.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxFirmwareService;
class VanyxOTAExcutor;

// One device's extra update state.
struct VanyxSmartOTAExtendModel {
  bool bootOTABeing = false;  // the device is in its boot-update state
};

using VanyxFirmwareStatusSuccess = std::function<void(const VanyxSmartFirmwareUpgradeStatusModel&)>;

class VanyxOTACenter {
 public:
  static VanyxOTACenter& sharedInstance();

  // ---- boot-update flags (any thread) ----
  void updateBootOTAWithDevid(const std::string& devId, bool bootOTA);
  bool bootOTAStatusWithDeviceId(const std::string& devId) const;

  // ---- updates ----
  // The firmware list: for a directly connected LAN device the local lookup with the extra information's
  // "types" and "versions", else the combined lookup. A device id not in the device cache fails with 3006
  // (kVanyxDeviceCoreKitErrorDomain) and asks the cloud nothing.
  void checkFirmware(const std::string& devId, const Value& extraInfo, VanyxFirmwareListSuccess success,
                     VanyxFailureError failure);
  // Starts an update of the upgradable firmwares of the list; reports only through the notification.
  void startFirmwareUpdate(const std::string& devId, VanyxFirmwareUpgradeModelList firmwares);
  // The user's answer to a signal warning; NO also drops the executor.
  void confirmWarningUpgradeTask(const std::string& devId, bool isContinue);
  // Asks the cloud to stop an update it drives (status 2 or 5). 1501 for an empty id; 5099 "cancel fail." when
  // the lookup fails, or when the list shows only queued firmwares (13), which the cloud would not cancel.
  void cancelFirmwareUpdate(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  // The device's update status: from its executor for a local transfer or a gateway update, else from the
  // cloud. 1501 for an empty id. Success gets a copy of the record.
  void getFirmwareUpdatingStatus(const std::string& devId, VanyxFirmwareStatusSuccess success,
                                 VanyxFailureError failure);
  // Whether an executor of another device holds the one BLE/mesh transfer slot.
  bool currentHasBleOrMeshSubTaskBeyondDevId(const std::string& devId) const;
  // Called by an executor as it takes the slot, so that the check above looks at the holders only.
  void noteLocalTransferSlotTaken(const std::string& devId);

  // ---- registry (any thread) ----
  // In the order they were added (a replacing executor goes last).
  std::vector<std::shared_ptr<VanyxOTAExcutor>> excutors() const;
  // Adds the executor, dropping (and stopping) the one of the same device.
  void addExcutor(const std::shared_ptr<VanyxOTAExcutor>& excutor);
  // Removes it and stops it.
  void removeExcutor(const std::shared_ptr<VanyxOTAExcutor>& excutor);
  std::shared_ptr<VanyxOTAExcutor> getExcutor(const std::string& devId) const;

  // The one way update status reaches the app: an error turns the record (a new one when none) into status 4
  // with it; with `needNotify` a copy is posted on the main queue; `needRemove` leaves the registry.
  static void notifyDevId(const std::string& devId, std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel> status,
                          const std::optional<VanyxError>& error, const std::shared_ptr<VanyxOTAExcutor>& needRemove,
                          bool needNotify);

  // Sign-out: the centre's cloud calls are cancelled and every executor is dropped; the boot flags stay.
  void logoutAction();
  // The end of the signed-in session (before sign-out answers): every running update publishes its failure
  // once (status 4, error 1530 `vanyxsdk_signedOutError()`) and is stopped; nothing of it is heard later.
  void endUpdatesAtSessionEnd();

  std::shared_ptr<VanyxFirmwareService> service();

  // Forgets every flag and executor, as a new process would start (the SDK's reset of its singletons).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxOTACenter>;
  VanyxOTACenter();
  void _startFirmwareUpdate(const std::string& devId, VanyxFirmwareUpgradeModelList firmwares);
  void _clearAll();

  // The executors by device id, and their order of adding; a lookup costs the same however many devices
  // wait for an update.
  struct Registered {
    std::shared_ptr<VanyxOTAExcutor> excutor;
    uint64_t position = 0;  // key in order_
  };
  mutable std::mutex excutorLock_;  // guards the four below
  std::unordered_map<std::string, Registered> excutors_;
  std::map<uint64_t, std::shared_ptr<VanyxOTAExcutor>> order_;
  uint64_t nextPosition_ = 0;
  // Devices whose executor took the transfer slot (an entry may outlive its executor: checked on use).
  std::set<std::string> slotTakers_;
  // Guards otaExtendDict_ only; never held while a callback runs or together with another lock.
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<VanyxSmartOTAExtendModel>> otaExtendDict_;
  std::shared_ptr<VanyxFirmwareService> service_;  // main queue only
  ObserverToken logoutObserver_;
};

}  // namespace vanyx
