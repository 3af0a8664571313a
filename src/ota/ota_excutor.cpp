/*
 * Runs the update of one device as a chain of tasks, one at a time. generateTask() picks a
 * firmware, asks for its update method and builds the matching task; startTask() runs it; the task
 * reports back through the listener methods, which start the next firmware or finish the update
 * through VanyxOTACenter::notifyDevId. Work that waits for an answer holds a weak pointer and a
 * generation number, and the answer is dropped when the executor is gone, stopped or already
 * building a newer task. The executor has to be owned by a shared_ptr, and its state is meant for
 * the main queue, without a lock.
 */
#include "ota/ota_excutor.h"

#include <algorithm>
#include <utility>

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "ota/gateway_sub_dev_ota_support.h"
#include "ota/ota_center.h"
#include "ota/ota_device_kinds.h"
#include "ota/ota_event_services.h"
#include "ota/tasks/ota_task_ble.h"
#include "ota/tasks/ota_task_gateway_sub.h"
#include "ota/tasks/ota_task_local_lan.h"
#include "ota/tasks/ota_task_mesh_sub.h"
#include "ota/tasks/ota_task_ota_method.h"
#include "ota/tasks/ota_task_wifi.h"

namespace vanyx {

namespace {

int64_t unixSeconds() { return static_cast<int64_t>(Clock::wallSecondsSince1970()); }

// The methods that compete for the single transfer slot. LAN is not one of them, so a LAN update
// can run beside another device's BLE or mesh transfer.
bool isLocalTransferMethod(uint64_t method) {
  return method == VanyxFirmwareUpgradeMethodBLE || method == VanyxFirmwareUpgradeMethodVendorMeshSub ||
         method == VanyxFirmwareUpgradeMethodSIGMeshSub;
}

// The result is not null for any method, as the default branch makes a Wi-Fi task. The method
// number is stored in the task because one class serves several: both mesh methods share
// VanyxOTATaskMeshSub, and VanyxOTATaskSuccess later branches on the number, not on the class.
std::shared_ptr<VanyxOTATask> makeTaskOfMethod(const std::string& devId, uint64_t method) {
  std::shared_ptr<VanyxOTATask> task;
  switch (method) {
    case VanyxFirmwareUpgradeMethodBLE:
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskBLE>(devId);
      break;
    case VanyxFirmwareUpgradeMethodVendorMeshSub:
    case VanyxFirmwareUpgradeMethodSIGMeshSub:
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskMeshSub>(devId);
      break;
    case VanyxFirmwareUpgradeMethodLAN:
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskLocalLAN>(devId);
      break;
    case VanyxFirmwareUpgradeMethodGateway:
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskGatewaySub>(devId);
      break;
    default:
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskWifi>(devId);
      break;
  }
  task->setMethod(method);
  return task;
}

}  // namespace

std::shared_ptr<VanyxOTAExcutor> VanyxOTAExcutor::excutorWithDevId(const std::string& devId,
                                                                  VanyxFirmwareUpgradeModelList firmwares) {
  return std::shared_ptr<VanyxOTAExcutor>(new VanyxOTAExcutor(devId, std::move(firmwares)));
}

// The total is taken before any firmware leaves the list, as taskFailed() counts the finished ones
// from it. No task can be made here: weak_from_this() stays empty until a shared_ptr owns the
// object.
VanyxOTAExcutor::VanyxOTAExcutor(std::string devId, VanyxFirmwareUpgradeModelList firmwares)
    : devId_(std::move(devId)), firmwares_(std::move(firmwares)) {
  auto& record = *event();
  record.devId = devId_;
  record.pid = productId();
  record.startTime = unixSeconds();
  record.total = static_cast<int64_t>(firmwares_.size());
}

// stop() is usable here because it takes no shared_from_this(), which would throw during
// destruction. If the executor was stopped earlier, the call does nothing.
VanyxOTAExcutor::~VanyxOTAExcutor() {
  stop();
  VanyxRemoveOTAMethodQueryCache(devId_);
  VANYX_LOGI(kVanyxSmartKitLogModule, "VanyxOTAExcutor dealloc");
}

const std::shared_ptr<VanyxOTALogEventService>& VanyxOTAExcutor::event() {
  if (!event_) event_ = std::make_shared<VanyxOTALogEventService>();
  return event_;
}

// Null until the first task is built, and again between two firmwares, when the finished task has
// been released and the next method is still being looked up.
std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel> VanyxOTAExcutor::status() const {
  return task_ ? task_->status() : nullptr;
}

// Empty when the device or its model is not known; the analytics events then go out without "pid".
std::string VanyxOTAExcutor::productId() const {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId_);
  auto model = device ? device->deviceModel() : nullptr;
  return model ? model->productId() : std::string();
}

// Wider than the slot check, as LAN counts here too. A task that is built but not yet started
// gives false, for instance while its gateway is being told to disconnect.
bool VanyxOTAExcutor::runsLocalTransfer() const {
  if (!task_ || !taskStarted_ || task_->isEnded()) return false;
  const uint64_t method = task_->method();
  return isLocalTransferMethod(method) || method == VanyxFirmwareUpgradeMethodLAN;
}

// The listener is removed before the task is stopped, so nothing the task reports while stopping
// comes back here. The task itself is kept, so status() still answers afterwards.
void VanyxOTAExcutor::stop() {
  if (stopped_) return;
  stopped_ = true;
  ++generation_;
  if (task_) {
    task_->setListner({});
    task_->stop();
  }
}

// Compares pointers, not type or version, so it works only with the very model object taken from
// this list, which is what generateTask() gives the task.
void VanyxOTAExcutor::removeFirmware(const VanyxFirmwareUpgradeModelPtr& firmware) {
  std::erase_if(firmwares_, [&](const VanyxFirmwareUpgradeModelPtr& f) { return f == firmware; });
}

void VanyxOTAExcutor::generateTask(std::function<void(const std::shared_ptr<VanyxOTATask>&)> block) {
  auto firmware = queryPreferredFirmware(devId_, firmwares_);
  if (!firmware) return;
  auto status = std::make_shared<VanyxSmartFirmwareUpgradeStatusModel>();
  status->type = firmware->type();
  status->upgradeMode = firmware->upgradeMode();
  // Published before the method is known, so the app sees the preparing state while the lookup
  // runs.
  status->upgradeStatus = VanyxFirmwareUpgradeStatusPreparing;
  VanyxOTACenter::notifyDevId(devId_, status, std::nullopt, nullptr, true);

  // Each call makes the earlier lookups stale. If updateFirmwares() raises the number from 3 to 4
  // while lookup 3 is open, the answer to 3 finds 4 and is dropped, so it cannot replace the newer
  // task.
  const uint64_t generation = ++generation_;
  std::weak_ptr<VanyxOTAExcutor> weak = weak_from_this();
  auto made = [weak, generation, firmware, status, block = std::move(block)](uint64_t method) {
    // The checks come after the hop to the main queue, because stop() or a newer call may run
    // between the answer and this block.
    vanyxsdk_dispatch_async_on_main_thread([weak, generation, firmware, status, block, method] {
      auto self = weak.lock();
      if (!self || self->stopped_ || self->generation_ != generation) return;
      VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] did received ota method. devId:{} method:{}", self->devId_, method);
      auto task = makeTaskOfMethod(self->devId_, method);
      VANYX_LOGI(kVanyxSmartKitLogModule, "ota generate task {} {}", method, status->upgradeStatus);
      task->setFirmware(firmware);
      auto taskEvent = std::make_shared<VanyxOTATaskEventService>();
      taskEvent->devId = self->devId_;
      taskEvent->firmwareType = firmware->type();
      taskEvent->firmwareVersion = firmware->version();
      taskEvent->upgradeMode = static_cast<int64_t>(firmware->upgradeMode());
      taskEvent->upgradeMethod = static_cast<int64_t>(method);
      taskEvent->startTime = unixSeconds();
      taskEvent->pid = self->productId();
      // The record must be filled by now: without a device id the event would not be posted.
      taskEvent->logStartEvent();
      task->setEvent(taskEvent);
      // The task goes on with the same record that was published as preparing, so type and upgrade
      // mode stay set through its later reports.
      task->setStatus(status);
      // The Wi-Fi task gets all the remaining firmwares, its own included, since a firmware leaves
      // the list only after success.
      if (std::dynamic_pointer_cast<VanyxOTATaskWifi>(task)) task->setInqueueFirmwares(self->firmwares_);
      self->task_ = task;
      self->taskStarted_ = false;
      if (block) block(task);
    });
  };
  asyncQueryOTAMethod(devId_, firmwares_, made);
}

void VanyxOTAExcutor::start() {
  if (stopped_) return;
  event()->logStartEvent();
  std::weak_ptr<VanyxOTAExcutor> weak = weak_from_this();
  // The block holds the executor weakly, so a pending lookup does not keep it alive once the
  // centre has dropped it.
  generateTask([weak](const std::shared_ptr<VanyxOTATask>& task) {
    auto self = weak.lock();
    if (!self) return;
    auto firmware = task->firmware();
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] generate task.[dev:{} mode:{} type:{} v:{} way:{}]", self->devId_,
               firmware->upgradeMode(), firmware->type(), firmware->version(), task->method());
    const uint64_t method = task->method();
    if (isLocalTransferMethod(method)) {
      // The check and taking the slot are one step on the main queue.
      if (VanyxOTACenter::sharedInstance().currentHasBleOrMeshSubTaskBeyondDevId(self->devId_)) {
        VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] start excutor fail.(ble/mesh only one same time {})", self->devId_);
        // The task exists but was not started and holds no slot, so this failure is published and
        // the executor leaves the registry without touching the other device's transfer.
        return self->taskFailed(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorOnlyOneDevice));
      }
      // Taken before the gateway is asked to release the device: that answer takes time, and
      // another device could otherwise begin its transfer meanwhile.
      self->holdsSlot_ = true;
      VanyxOTACenter::sharedInstance().noteLocalTransferSlotTaken(self->devId_);
    }
    if (method == VanyxFirmwareUpgradeMethodBLE) {
      return self->_makeBleSubDeviceOfflineFromGateway([weak] {
        if (auto excutor = weak.lock()) excutor->startTask();
      });
    }
    self->startTask();
  });
}

void VanyxOTAExcutor::startTask() {
  if (stopped_ || !task_) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] excutor start task.({})", devId_);
  // Set before the task starts, so that a report made during start() is not lost.
  task_->setListner(std::weak_ptr<VanyxOTATaskListner>(shared_from_this()));
  taskStarted_ = true;
  // For the first firmware start() has done this already and repeating it changes nothing. Later
  // firmwares come through nextFirmwareStart(), and their method may differ from the one before,
  // say BLE after LAN.
  if (isLocalTransferMethod(task_->method())) {
    holdsSlot_ = true;
    VanyxOTACenter::sharedInstance().noteLocalTransferSlotTaken(devId_);
  }
  task_->start();
}

// Posts no start event for the whole update, which start() did once; generateTask() still posts
// one for the new task.
void VanyxOTAExcutor::nextFirmwareStart() {
  if (stopped_) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] excutor will start next.({})", devId_);
  std::weak_ptr<VanyxOTAExcutor> weak = weak_from_this();
  generateTask([weak](const std::shared_ptr<VanyxOTATask>&) {
    if (auto self = weak.lock()) self->startTask();
  });
}

// Without a device or model the failure handler runs at once, before this call returns. An empty
// node id is sent as an empty list, not as a list holding an empty text.
void VanyxOTAExcutor::sendGatewayControl(const std::string& type, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId_);
  auto model = device ? device->deviceModel() : nullptr;
  if (!device || !model) {
    if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorDeviceOffline));
    return;
  }
  const std::string nodeId = model->nodeId();
  Value nodes = nodeId.empty() ? Value::array() : Value::array({nodeId});
  device->publishCustomMessageWithData(Value{{"code", 100}, {"data", {{"type", type}, {"nodeId", nodes}}}},
                                       kGatewayControlProtocol, std::move(success), std::move(failure));
}

// Calls proceed at once when there is no gateway to leave: no model, no parent, or a device online
// through BLE alone. The last test compares the whole value: 4 passes, but 12 (BLE 4 plus mesh 8)
// still sends the disconnect.
void VanyxOTAExcutor::_makeBleSubDeviceOfflineFromGateway(std::function<void()> proceed) {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  if (!model || model->parentId().empty() || model->onlineType() == kVanyxOTAOnlineTypeBle) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] no need disconnect gateway");
    return proceed();
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] will disconnect gateway");
  std::weak_ptr<VanyxOTAExcutor> weak = weak_from_this();
  // Read without raising it, so it is the number of the task about to start. If the executor is
  // stopped or given a new list while the message is out, the answer no longer starts that task.
  const uint64_t generation = generation_;
  auto onMain = [weak, generation](auto block) {
    vanyxsdk_dispatch_async_on_main_thread([weak, generation, block] {
      auto self = weak.lock();
      if (self && !self->stopped_ && self->generation_ == generation) block(*self);
    });
  };
  sendGatewayControl(
      "DISCONNECT",
      [onMain, proceed] {
        onMain([proceed](VanyxOTAExcutor&) {
          VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] disconnect gateway send suc");
          proceed();
        });
      },
      [onMain](const VanyxError& error) {
        onMain([error](VanyxOTAExcutor& self) {
          VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] disconnect gateway send fail.({})", error.message);
          VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] disconnect gateway fail.({})", error.message);
          // taskStarted_ is still false here, so taskFailed() sends no "CONNECT" after the
          // disconnect that failed.
          self.taskFailed(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSwitchBleSubDeviceTimeout, error.message));
        });
      });
}

// Applies only to a device with a parent whose capability is exactly 1 << 10 = 1024; one with a
// further bit, such as 1025, is left alone. The answers are only logged and capture nothing, so
// they may arrive after the executor is gone.
void VanyxOTAExcutor::_makeBLESubDeviceOnlineToGateway() {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId_);
  auto model = device ? device->deviceModel() : nullptr;
  if (!model || model->parentId().empty() || model->capability() != kVanyxOTACapabilityBleOnly) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] not single ble sub device.");
    return;
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] will reConnect gateway");
  sendGatewayControl(
      "CONNECT", [] { VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] send reConnect gateway suc"); },
      [](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] send reConnect gateway fail.({})", error.message);
      });
}

void VanyxOTAExcutor::VanyxOTATaskProgressChanged(VanyxOTATask& task, int64_t /*progress*/) {
  // A late report from a task that has since been replaced is ignored. The progress value is not
  // needed, as the task's status record is what gets published.
  if (stopped_ || &task != task_.get()) return;
  VanyxOTACenter::notifyDevId(devId_, task.status(), std::nullopt, nullptr, true);
}

void VanyxOTAExcutor::VanyxOTATaskSuccess(VanyxOTATask& task, bool success, const std::optional<VanyxError>& error) {
  if (stopped_ || &task != task_.get()) return;
  auto self = shared_from_this();  // the centre may drop its reference while this runs
  if (!success) return taskFailed(error);
  if (task.event()) task.event()->logSuccessEvent();
  // Must come before the tests on the remaining list below, or the finished firmware would be
  // chosen again.
  removeFirmware(task.firmware());
  const uint64_t method = task.method();
  auto status = task.status();
  switch (method) {
    // One success ends the whole update even with firmwares left in the list, because the task was
    // given all of them. needNotify is false, so this call only takes the executor out of the
    // registry.
    case VanyxFirmwareUpgradeMethodCloud:
    case VanyxFirmwareUpgradeMethodCloudElection:
      event()->logSuccessEvent();
      status->upgradeStatus = VanyxFirmwareUpgradeStatusSuccess;
      VanyxOTACenter::notifyDevId(devId_, status, std::nullopt, self, false);
      return;
    case VanyxFirmwareUpgradeMethodGateway:
      if (!firmwares_.empty()) {
        task_.reset();
        return nextFirmwareStart();
      }
      event()->logSuccessEvent();
      status->upgradeStatus = VanyxFirmwareUpgradeStatusSuccess;
      VanyxOTACenter::notifyDevId(devId_, status, std::nullopt, self, false);
      return;
    // Every firmware's success is published here. With firmwares left, no executor is passed for
    // removal and the next one starts; after the last, the same call publishes and removes.
    case VanyxFirmwareUpgradeMethodBLE:
    case VanyxFirmwareUpgradeMethodVendorMeshSub:
    case VanyxFirmwareUpgradeMethodSIGMeshSub:
    case VanyxFirmwareUpgradeMethodLAN:
      status->upgradeStatus = VanyxFirmwareUpgradeStatusSuccess;
      if (!firmwares_.empty()) {
        VanyxOTACenter::notifyDevId(devId_, status, std::nullopt, nullptr, true);
        task_.reset();
        return nextFirmwareStart();
      }
      event()->logSuccessEvent();
      if (method == VanyxFirmwareUpgradeMethodBLE) _makeBLESubDeviceOnlineToGateway();
      VanyxOTACenter::notifyDevId(devId_, status, std::nullopt, self, true);
      return;
    default:
      return;
  }
}

void VanyxOTAExcutor::taskFailed(const std::optional<VanyxError>& error) {
  auto self = shared_from_this();
  // A weak signal is a question to the user, not the end: the task, its analytics record and the
  // registry entry all stay, and the update waits for confirmWarningUpgradeTask().
  if (error && error->code == VanyxOTAErrorSignalBelowLimit) {
    isSuspend_ = true;
    if (task_) VanyxOTACenter::notifyDevId(devId_, task_->status(), error, nullptr, true);
    return;
  }
  auto taskEvent = task_ ? task_->event() : nullptr;
  auto& record = *event();
  if (error) {
    if (taskEvent) {
      taskEvent->errorCode = error->code;
      taskEvent->errorMsg = error->message;
    }
    record.errorCode = error->code;
    record.errorMsg = error->message;
  } else if (taskEvent) {
    record.errorCode = taskEvent->errorCode;
    record.errorMsg = taskEvent->errorMsg;
  }
  if (taskEvent) taskEvent->logFailureEvent();
  if (task_ && task_->firmware()) {
    record.firmwareType = task_->firmware()->type();
    record.firmwareVersion = task_->firmware()->version();
    record.upgradeMode = static_cast<int64_t>(task_->firmware()->upgradeMode());
    record.upgradeMethod = static_cast<int64_t>(task_->method());
  }
  // The failing firmware is still in the list, so it is not counted: of 3 firmwares, failing at
  // the second leaves 2, which gives 1 finished.
  record.successNum = record.total - static_cast<int64_t>(firmwares_.size());
  record.logFalureEvent();
  // A BLE sub-device taken off its gateway goes back also when its update failed: it would stay off it.
  if (task_ && task_->method() == VanyxFirmwareUpgradeMethodBLE && taskStarted_) _makeBLESubDeviceOnlineToGateway();
  // A failure before any task was built gets a new record, so there is still one to publish.
  auto status = task_ ? task_->status() : std::make_shared<VanyxSmartFirmwareUpgradeStatusModel>();
  status->upgradeStatus = VanyxFirmwareUpgradeStatusFailure;
  status->error = error;
  // Without an error the executor is removed but nothing is posted. The local shared pointer keeps
  // the object alive while the registry lets go of it.
  VanyxOTACenter::notifyDevId(devId_, status, error, self, error.has_value());
}

// The answer is recorded first, as the "no" branch releases the task that owns the record.
void VanyxOTAExcutor::confirmWarningUpgradeTask(bool isContinue) {
  if (task_ && task_->event()) task_->event()->logRSSIWarningEvent(isContinue);
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] confirm warning continue - {}", isContinue ? 1 : 0);
  if (!isContinue) {
    stop();
    task_.reset();
    return;
  }
  // Only a signal warning sets this flag, and the first "continue" clears it, so a repeated answer
  // does not resume the task twice.
  if (!isSuspend_) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] task is'nt suspended.({})", devId_);
    return;
  }
  // Cleared before resuming: the task may report a weak signal again while it continues, and
  // clearing afterwards would wipe out that new warning.
  isSuspend_ = false;
  if (task_) task_->continueWarningTask();
}

// The handlers hold the task's analytics record themselves, so the result can be logged even if
// the task is gone when the answer comes. If the record was closed meanwhile, the log call does
// nothing.
void VanyxOTAExcutor::cancelWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (!task_) {
    if (failure) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "not support cancel"));
    return;
  }
  auto taskEvent = task_->event();
  task_->cancelWithSuccess(
      [taskEvent, success] {
        if (taskEvent) taskEvent->logCancelEvent(true);
        if (success) success();
      },
      [taskEvent, failure](const VanyxError& error) {
        if (taskEvent) taskEvent->logCancelEvent(false);
        if (failure) failure(error);
      });
}

// The new list replaces the old one as a whole, and a lookup still open for the old list is
// dropped through the generation number. On a stopped executor the list changes but nothing
// starts.
void VanyxOTAExcutor::updateFirmwares(VanyxFirmwareUpgradeModelList firmwares) {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] excutor update firmwares.({})", devId_);
  firmwares_ = std::move(firmwares);
  nextFirmwareStart();
}

}  // namespace vanyx
