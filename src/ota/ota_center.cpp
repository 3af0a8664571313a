#include "ota/ota_center.h"

#include <algorithm>
#include <utility>

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "ota/firmware_service.h"
#include "ota/ota_device_kinds.h"
#include "ota/ota_excutor.h"
#include "sdk/session_end.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

bool isInProgress(uint64_t status) {
  return status == VanyxFirmwareUpgradeStatusUpgrading || status == VanyxFirmwareUpgradeStatusWaiting ||
         status == VanyxFirmwareUpgradeStatusQueued;
}

// Methods whose status the executor knows better than the cloud.
bool answersFromExcutor(uint64_t method) {
  return method == VanyxFirmwareUpgradeMethodBLE || method == VanyxFirmwareUpgradeMethodVendorMeshSub ||
         method == VanyxFirmwareUpgradeMethodSIGMeshSub || method == VanyxFirmwareUpgradeMethodLAN ||
         method == VanyxFirmwareUpgradeMethodGateway;
}

bool metaFlag(const VanyxSmartDeviceModel& model, std::string_view key) {
  const Value meta = model.meta();
  if (!meta.is_object()) return false;
  auto it = meta.find(key);
  return it != meta.end() && vanyxsdk_toBool(*it);
}

VanyxError invalidParams() { return vanyxsdk_errorWithErrorCode(1501, "invalid params"); }

}  // namespace

VanyxOTACenter& VanyxOTACenter::sharedInstance() {
  static NeverDestroyed<VanyxOTACenter> center;
  return *center;
}

VanyxOTACenter::VanyxOTACenter() {
  logoutObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationLogout), mainQueue(), [](const Notification&) { sharedInstance().logoutAction(); });
  // The centre is never destroyed, so its action stays for the process.
  vanyxsdk_addSessionEndAction([] { sharedInstance().endUpdatesAtSessionEnd(); });
}

void VanyxOTACenter::endUpdatesAtSessionEnd() {
  std::vector<std::shared_ptr<VanyxOTAExcutor>> running;
  {
    std::lock_guard guard(excutorLock_);
    running.reserve(order_.size());
    for (auto& [position, excutor] : order_) running.push_back(std::move(excutor));
    order_.clear();
    excutors_.clear();
    slotTakers_.clear();
  }
  // Each update's last status is the failure, published before sign-out answers; the stopped executors
  // publish nothing more and send nothing for the signed-out user.
  for (const auto& e : running) {
    auto current = e->status();
    auto last = std::make_shared<VanyxSmartFirmwareUpgradeStatusModel>(
        current ? *current : VanyxSmartFirmwareUpgradeStatusModel());
    notifyDevId(e->devId(), last, vanyxsdk_signedOutError(), nullptr, true);
  }
  auto stopAll = [running] {
    for (const auto& e : running) e->stop();
  };
  if (isMainThread()) {
    stopAll();
  } else {
    vanyxsdk_dispatch_async_on_main_thread(stopAll);
  }
}

std::shared_ptr<VanyxFirmwareService> VanyxOTACenter::service() {
  if (!service_) service_ = std::make_shared<VanyxFirmwareService>();
  return service_;
}

// ---- boot-update flags ----

void VanyxOTACenter::updateBootOTAWithDevid(const std::string& devId, bool bootOTA) {
  std::lock_guard guard(lock_);
  auto& entry = otaExtendDict_[devId];
  if (!entry) entry = std::make_shared<VanyxSmartOTAExtendModel>();
  entry->bootOTABeing = bootOTA;
}

bool VanyxOTACenter::bootOTAStatusWithDeviceId(const std::string& devId) const {
  std::lock_guard guard(lock_);
  auto it = otaExtendDict_.find(devId);
  return it != otaExtendDict_.end() && it->second->bootOTABeing;
}

// ---- registry ----

std::vector<std::shared_ptr<VanyxOTAExcutor>> VanyxOTACenter::excutors() const {
  std::lock_guard guard(excutorLock_);
  std::vector<std::shared_ptr<VanyxOTAExcutor>> list;
  list.reserve(order_.size());
  for (const auto& [position, excutor] : order_) list.push_back(excutor);
  return list;
}

void VanyxOTACenter::addExcutor(const std::shared_ptr<VanyxOTAExcutor>& excutor) {
  if (!excutor || excutor->devId().empty()) return;
  std::shared_ptr<VanyxOTAExcutor> dropped;
  {
    std::lock_guard guard(excutorLock_);
    auto& slot = excutors_[excutor->devId()];
    if (slot.excutor) {
      dropped = std::move(slot.excutor);
      order_.erase(slot.position);
    }
    slot = Registered{excutor, nextPosition_++};
    order_.emplace(slot.position, excutor);
  }
  if (dropped) dropped->stop();  // outside the lock: stopping may call back
}

void VanyxOTACenter::removeExcutor(const std::shared_ptr<VanyxOTAExcutor>& excutor) {
  if (!excutor || excutor->devId().empty()) return;
  bool removed = false;
  {
    std::lock_guard guard(excutorLock_);
    auto it = excutors_.find(excutor->devId());
    if (it != excutors_.end() && it->second.excutor == excutor) {
      order_.erase(it->second.position);
      excutors_.erase(it);
      slotTakers_.erase(excutor->devId());
      removed = true;
    }
  }
  if (removed) excutor->stop();
}

std::shared_ptr<VanyxOTAExcutor> VanyxOTACenter::getExcutor(const std::string& devId) const {
  if (devId.empty()) return nullptr;
  std::lock_guard guard(excutorLock_);
  auto it = excutors_.find(devId);
  return it == excutors_.end() ? nullptr : it->second.excutor;
}

void VanyxOTACenter::noteLocalTransferSlotTaken(const std::string& devId) {
  if (devId.empty()) return;
  std::lock_guard guard(excutorLock_);
  slotTakers_.insert(devId);
}

bool VanyxOTACenter::currentHasBleOrMeshSubTaskBeyondDevId(const std::string& devId) const {
  std::lock_guard guard(excutorLock_);
  for (const auto& taker : slotTakers_) {
    if (taker == devId) continue;
    auto it = excutors_.find(taker);
    if (it != excutors_.end() && it->second.excutor->holdsLocalTransferSlot()) return true;
  }
  return false;
}

// ---- notification ----

void VanyxOTACenter::notifyDevId(const std::string& devId,
                                 std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel> status,
                                 const std::optional<VanyxError>& error,
                                 const std::shared_ptr<VanyxOTAExcutor>& needRemove, bool needNotify) {
  if (!status) status = std::make_shared<VanyxSmartFirmwareUpgradeStatusModel>();
  if (error) {
    status->upgradeStatus = VanyxFirmwareUpgradeStatusFailure;
    status->error = error;
  }
  if (needNotify) {
    // A copy: the task goes on changing its own record.
    VanyxSmartFirmwareUpgradeStatusModel copy = *status;
    auto post = [devId, copy] {
      Notification n;
      n.name = std::string(kNotificationUniOTAUpgradeInfo);
      n.object = Value{{"devId", devId}};
      n.userInfoObjects["statusModel"] = copy;
      NotificationCenter::defaultCenter().post(n);
    };
    if (isMainThread()) {
      post();
    } else {
      vanyxsdk_dispatch_async_on_main_thread(post);
    }
  }
  if (needRemove) sharedInstance().removeExcutor(needRemove);
}

// ---- lookup ----

void VanyxOTACenter::checkFirmware(const std::string& devId, const Value& extraInfo, VanyxFirmwareListSuccess success,
                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  vanyxsdk_dispatch_async_on_main_thread([this, devId, extraInfo, model, success, failure] {
    if (!model) {
      // The cloud answers an empty list for an id it does not know, which would read as "up to date".
      VanyxError error = vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error");
      error.message = "no device " + devId + " in the device cache (unknown or removed)";
      if (failure) failure(error);
      return;
    }
    if (metaFlag(*model, kVanyxOTAMetaDirectlyDevice)) {
      const std::string types = extraInfo.is_object() ? vanyxsdk_toString(extraInfo.value("types", Value())) : "";
      const std::string versions =
          extraInfo.is_object() ? vanyxsdk_toString(extraInfo.value("versions", Value())) : "";
      return service()->checkLocalDeviceUpgradeInfo(devId, types, versions, success, failure);
    }
    service()->checkNormalAndPidVersionWithDevId(devId, success, failure);
  });
}

// ---- start ----

void VanyxOTACenter::startFirmwareUpdate(const std::string& devId, VanyxFirmwareUpgradeModelList firmwares) {
  vanyxsdk_dispatch_async_on_main_thread([this, devId, firmwares = std::move(firmwares)]() mutable {
    _startFirmwareUpdate(devId, std::move(firmwares));
  });
}

void VanyxOTACenter::_startFirmwareUpdate(const std::string& devId, VanyxFirmwareUpgradeModelList firmwares) {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] start entry. ({})", devId);
  if (!VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] start fail.(no device {})", devId);
    return;
  }
  auto running = getExcutor(devId);
  // A local transfer is never cut by another start: the app hears its status again instead.
  if (running && running->runsLocalTransfer()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] start fail. (cache is upgrading {})", devId);
    auto status = running->status();
    return notifyDevId(devId, status, status ? status->error : std::nullopt, nullptr, true);
  }
  if (firmwares.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] start fail. (no firmwares {})", devId);
    return notifyDevId(devId, nullptr, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorCheckNoFirmware), nullptr, true);
  }
  VanyxFirmwareUpgradeModelList latest, upgradable, inProgress;
  for (const auto& f : firmwares) {
    if (!f) continue;
    const uint64_t s = f->upgradeStatus();
    if (s == VanyxFirmwareUpgradeStatusDefault) latest.push_back(f);
    if (s == VanyxFirmwareUpgradeStatusReady) upgradable.push_back(f);
    if (isInProgress(s)) inProgress.push_back(f);
  }
  if (!inProgress.empty()) {
    if (running) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] start fail. (cache is upgrading {})", devId);
      auto status = running->status();
      return notifyDevId(devId, status, status ? status->error : std::nullopt, nullptr, true);
    }
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] satrt fail.(checked now is upgrading {})", devId);
    auto status = std::make_shared<VanyxSmartFirmwareUpgradeStatusModel>();
    status->upgradeMode = inProgress.front()->upgradeMode();
    status->type = inProgress.front()->type();
    status->upgradeStatus = inProgress.front()->upgradeStatus();
    return notifyDevId(devId, status, std::nullopt, nullptr, true);
  }
  if (upgradable.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] satrt fail.(all latest {})", devId);
    notifyDevId(devId, nullptr, vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorAllVersionsLatest), nullptr, true);
    if (running) removeExcutor(running);
    return;
  }
  // A firmware with an update that the cloud forbids (canUpgrade present and 0) blocks the whole update.
  bool blocked = false;
  std::string reason;
  for (const auto& f : firmwares) {
    if (!f || f->upgradeStatus() == 0) continue;
    const Value can = f->canUpgrade();
    if (can.is_null() || can.is_discarded()) continue;
    const bool forbidden = can.is_boolean() ? !can.get<bool>() : vanyxsdk_toInt(can) == 0;
    if (!forbidden) continue;
    blocked = true;
    if (reason.empty() && !f->remind().empty()) reason = f->remind();
  }
  if (blocked) {
    notifyDevId(devId, nullptr, vanyxsdk_OTAErrorWithCode(VanyxOTAErrorPreVerifyFail, reason), nullptr, true);
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] pre verify fail.({} {})", devId, reason);
    return;
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] start excutor.({})", devId);
  auto excutor = VanyxOTAExcutor::excutorWithDevId(devId, upgradable);
  addExcutor(excutor);
  excutor->start();
}

// ---- warning answer, cancel, status ----

void VanyxOTACenter::confirmWarningUpgradeTask(const std::string& devId, bool isContinue) {
  vanyxsdk_dispatch_async_on_main_thread([this, devId, isContinue] {
    auto excutor = getExcutor(devId);
    if (!excutor) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] confirm warning fail.(no excutor {})", devId);
      return;
    }
    excutor->confirmWarningUpgradeTask(isContinue);
    if (!isContinue) removeExcutor(excutor);
  });
}

void VanyxOTACenter::cancelFirmwareUpdate(const std::string& devId, VanyxSuccessHandler success,
                                          VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  vanyxsdk_dispatch_async_on_main_thread([this, devId, success, failure] {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] will cancel.({})", devId);
    if (devId.empty()) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] cancel fail.(no devId)");
      if (failure) failure(invalidParams());
      return;
    }
    checkFirmware(
        devId, Value(),
        [this, devId, success, failure](const VanyxFirmwareUpgradeModelList& list) {
          bool queued = false;
          for (const auto& f : list) {
            if (!f) continue;
            const uint64_t s = f->upgradeStatus();
            if (s == VanyxFirmwareUpgradeStatusUpgrading || s == VanyxFirmwareUpgradeStatusWaiting) {
              VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] find need cancel.({}, {}, {})", devId, f->type(), s);
              service()->cancelUpgradeWithDevId(
                  devId,
                  [success](const Value&) {
                    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
                  },
                  [failure](const VanyxError& error) {
                    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
                  });
              return;
            }
            if (s == VanyxFirmwareUpgradeStatusQueued) queued = true;
          }
          if (queued) {
            // Only queued firmwares: the cloud would not cancel them, and a success would report a queued
            // update as cancelled.
            VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] cancel fail.(only queued {})", devId);
            if (failure) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "cancel fail."));
            return;
          }
          VANYX_LOGW(kVanyxSmartKitLogModule, "[ota] cancel suc.(device status not satisfy {})", devId);
          if (success) success();
        },
        [devId, failure](const VanyxError& error) {
          VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] cancel fail.({} {})", devId, error.message);
          if (failure) {
            vanyxsdk_dispatch_async_on_main_thread(
                [failure] { failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "cancel fail.")); });
          }
        });
  });
}

void VanyxOTACenter::getFirmwareUpdatingStatus(const std::string& devId, VanyxFirmwareStatusSuccess success,
                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  vanyxsdk_dispatch_async_on_main_thread([this, devId, success, failure] {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] will get status.({})", devId);
    if (devId.empty()) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] param error");
      if (failure) failure(invalidParams());
      return;
    }
    auto excutor = getExcutor(devId);
    if (excutor && excutor->task() && answersFromExcutor(excutor->task()->method()) && excutor->status()) {
      const VanyxSmartFirmwareUpgradeStatusModel copy = *excutor->status();
      VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] will callback cache status.({}) {}", devId, copy.upgradeStatus);
      if (success) success(copy);
      return;
    }
    auto fail = [failure](const char* message) {
      if (failure) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, message));
    };
    checkFirmware(
        devId, Value(),
        [this, devId, success, fail](const VanyxFirmwareUpgradeModelList& list) {
          VanyxFirmwareUpgradeModelPtr current;
          for (const auto& f : list) {
            if (f && isInProgress(f->upgradeStatus())) {
              current = f;
              break;
            }
          }
          if (!current) {
            VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] get status fail.(device not upgrading {})", devId);
            fail("get upgrading fail.");
            auto stale = getExcutor(devId);
            auto status = stale ? stale->status() : nullptr;
            // A local transfer the cloud does not know of is left running.
            if (stale && status && !stale->runsLocalTransfer() &&
                (status->upgradeStatus == VanyxFirmwareUpgradeStatusUpgrading ||
                 status->upgradeStatus == VanyxFirmwareUpgradeStatusWaiting)) {
              VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] get status fail rm cache excutor.({})", devId);
              removeExcutor(stale);
            }
            return;
          }
          VanyxSmartFirmwareUpgradeStatusModel record;
          record.type = current->type();
          record.upgradeStatus = current->upgradeStatus();
          record.upgradeMode = current->upgradeMode();
          if (record.upgradeStatus != VanyxFirmwareUpgradeStatusUpgrading) {
            VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] callback status wait/inqueue.({})", devId);
            if (success) success(record);
            return;
          }
          record.progress = record.upgradeMode == 1 ? 90 : 0;
          VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] will check progress.({})", devId);
          service()->getUpgradeProgressWithDevId(
              devId, record.type,
              [devId, record, success](int64_t progress) mutable {
                VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] callback progress.({})", devId);
                record.progress = progress;
                if (success) vanyxsdk_dispatch_async_on_main_thread([success, record] { success(record); });
              },
              [devId, record, success](const VanyxError&) {
                VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] callback status upgrading.({})", devId);
                if (success) vanyxsdk_dispatch_async_on_main_thread([success, record] { success(record); });
              });
        },
        [failure](const VanyxError& error) {
          VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] get status fail.({})", error.message);
          if (failure) {
            vanyxsdk_dispatch_async_on_main_thread(
                [failure] { failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "get ota status fail.")); });
          }
        });
  });
}

// ---- logout ----

void VanyxOTACenter::logoutAction() { _clearAll(); }

void VanyxOTACenter::_clearAll() {
  if (service_) service_->cancel();
  std::vector<std::shared_ptr<VanyxOTAExcutor>> dropped;
  {
    std::lock_guard guard(excutorLock_);
    dropped.reserve(order_.size());
    for (auto& [position, excutor] : order_) dropped.push_back(std::move(excutor));
    order_.clear();
    excutors_.clear();
    slotTakers_.clear();
  }
  auto stopAll = [dropped] {
    for (auto& e : dropped) e->stop();
  };
  if (isMainThread()) {
    stopAll();
  } else {
    vanyxsdk_dispatch_async_on_main_thread(stopAll);
  }
}

void VanyxOTACenter::resetForTesting() {
  {
    std::lock_guard guard(lock_);
    otaExtendDict_.clear();
  }
  _clearAll();
}

}  // namespace vanyx
