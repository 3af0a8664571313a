// VanyxOTAExcutor: the firmware update of one device. It turns one firmware at a time into an update task of
// the device's update method, starts it, listens to it, and when the task ends starts the next firmware or
// finishes the update. Every status change goes out through the update centre; the executor never calls the
// app. Only one BLE or mesh sub-device transfer runs in the process, and a BLE sub-device leaves its gateway
// for its transfer and is given back afterwards.
//
// Main queue only: the centre drives it there and every answer it waits for is moved there first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/firmware_status_model.h"
#include "device/firmware_upgrade_model.h"
#include "foundation/blocks.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

class VanyxOTALogEventService;

class VanyxOTAExcutor : public VanyxOTATaskListner, public std::enable_shared_from_this<VanyxOTAExcutor> {
 public:
  // The protocol-28 gateway control message.
  static constexpr int64_t kGatewayControlProtocol = 28;

  static std::shared_ptr<VanyxOTAExcutor> excutorWithDevId(const std::string& devId,
                                                          VanyxFirmwareUpgradeModelList firmwares);
  ~VanyxOTAExcutor() override;
  VanyxOTAExcutor(const VanyxOTAExcutor&) = delete;
  VanyxOTAExcutor& operator=(const VanyxOTAExcutor&) = delete;

  const std::string& devId() const { return devId_; }
  const std::shared_ptr<VanyxOTATask>& task() const { return task_; }
  bool isSuspend() const { return isSuspend_; }
  const VanyxFirmwareUpgradeModelList& firmwares() const { return firmwares_; }
  const std::shared_ptr<VanyxOTALogEventService>& event();
  // The current task's status record; none without a task.
  std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel> status() const;

  void start();
  void confirmWarningUpgradeTask(bool isContinue);
  void cancelWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void updateFirmwares(VanyxFirmwareUpgradeModelList firmwares);

  // Whether this executor holds the process's one BLE/mesh transfer slot: from its first task of method 2, 3
  // or 4 until it is dropped, between firmwares too.
  bool holdsLocalTransferSlot() const { return holdsSlot_; }
  // Whether a task of method 2, 3, 4 or 6 has started and not ended: such an executor is never replaced.
  bool runsLocalTransfer() const;
  // Drops the executor's work: the current task ends once as cancelled (stop()), nothing is published.
  // Idempotent.
  void stop();

  void VanyxOTATaskSuccess(VanyxOTATask& task, bool success, const std::optional<VanyxError>& error) override;
  void VanyxOTATaskProgressChanged(VanyxOTATask& task, int64_t progress) override;

 private:
  VanyxOTAExcutor(std::string devId, VanyxFirmwareUpgradeModelList firmwares);
  void generateTask(std::function<void(const std::shared_ptr<VanyxOTATask>&)> block);
  void startTask();
  void nextFirmwareStart();
  void _makeBleSubDeviceOfflineFromGateway(std::function<void()> proceed);
  void _makeBLESubDeviceOnlineToGateway();
  void sendGatewayControl(const std::string& type, VanyxSuccessHandler success, VanyxFailureError failure);
  void taskFailed(const std::optional<VanyxError>& error);
  void removeFirmware(const VanyxFirmwareUpgradeModelPtr& firmware);
  std::string productId() const;

  const std::string devId_;
  std::shared_ptr<VanyxOTATask> task_;
  bool isSuspend_ = false;
  VanyxFirmwareUpgradeModelList firmwares_;
  std::shared_ptr<VanyxOTALogEventService> event_;
  bool holdsSlot_ = false;
  bool taskStarted_ = false;
  bool stopped_ = false;
  uint64_t generation_ = 0;  // which task-making step a method answer belongs to
};

}  // namespace vanyx
