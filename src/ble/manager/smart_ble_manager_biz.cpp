// The BLE manager's removal and factory reset: the cloud has already dropped (reset) the device; here the
// device is told and its session leaves the phone.
#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/status_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/secret_new_config.h"
#include "ble/core/device_info_protocol.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

constexpr uint64_t kBizDeviceTypeBle = 1;
constexpr uint64_t kBizDeviceTypeBleFitting = 14;

void bizFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

// A follower reached through its leader is taken out of the leader before the device itself is told.
void bizDetachFollower(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  auto communication = model->communication();
  if (!communication || !communication->isCarriedByLocalNode()) return;
  vanyxSmartBLEManagerServiceHooks().deleteSlaveDevice(model);
}

}  // namespace

void VanyxSmartBLEManager::_removeDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  if (!model) {
    bizFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDeviceNotConnect,
                                                                     "device is not connect"));
    return;
  }
  bizDetachFollower(model);
  _remove(model->uuid(), model->mac(), std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::_resetFactoryDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  if (!model) {
    bizFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDeviceNotConnect,
                                                                     "device is not connect"));
    return;
  }
  bizDetachFollower(model);
  _resetFactory(model->uuid(), model->mac(), std::move(success), std::move(failure));
}

namespace {

// The shared road of removal (reset false) and reset: a scan plug-in's session takes the caller's blocks as
// they are; a registry session gets blocks that clear the BLE online flag (and, for removal, restart
// listening) before the caller hears success on the main queue.
void bizRemoveOrReset(VanyxSmartBLEManager& manager, const std::string& uuid, const std::string& mac, bool reset,
                      VanyxSuccessHandler success, VanyxFailureError failure) {
  if (auto item = manager.deviceMapping(uuid)) {
    if (auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(item->configManager())) {
      if (reset) {
        config->resetWithDeviceInfo(item, std::move(success), std::move(failure));
      } else {
        config->removeWithDeviceInfo(item, std::move(success), std::move(failure));
      }
      return;
    }
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid, mac);
  auto config = device ? std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager()) : nullptr;
  if (!config) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> no session, nothing sent", uuid, reset ? "reset" : "remove");
    bizFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDeviceNotConnect,
                                                                     "device is not connect"));
    return;
  }
  const std::string devId = device->fields().devId;
  std::weak_ptr<VanyxSmartBLEManager> weak = VanyxSmartBLEManager::shared();
  auto onSuccess = [weak, devId, reset, success] {
    VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(devId, false);
    // The reset's session restarts listening itself once it dropped the link.
    if (!reset) {
      if (auto self = weak.lock()) self->startListening(true);
    }
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  };
  auto onFailure = [failure](const VanyxError& error) { bizFailOnMain(failure, error); };
  if (reset) {
    config->resetWithDeviceInfo(device, std::move(onSuccess), std::move(onFailure));
  } else {
    config->removeWithDeviceInfo(device, std::move(onSuccess), std::move(onFailure));
  }
}

}  // namespace

bool VanyxSmartBLEManager::otaUpgradeStatusWithUUID(const std::string& uuid) {
  return mgrUtils_->otaUpgradeStatusWithUUID(uuid);
}

int64_t VanyxSmartBLEManager::getPeripheralRSSI(const std::string& uuid) { return mgrUtils_->getPeripheralRSSI(uuid); }

bool VanyxSmartBLEManager::deviceStatueWithUUID(const std::string& uuid) {
  return mgrUtils_->deviceStatueWithUUID(uuid);
}

std::shared_ptr<VanyxBLEAdvModel> VanyxSmartBLEManager::createAdvModelWithUUID(const std::string& uuid) {
  return mgrUtils_->createAdvModelWithUUID(uuid);
}

void VanyxSmartBLEManager::getBLECapabilityWithUUID(const std::string& uuid, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  mgrUtils_->getBLECapabilityWithUUID(uuid, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::checkDualModuleNetWorkChagne(const Notification& notification) {
  const Value& info = notification.userInfo;
  if (info.is_object() && vanyxsdk_toBool(info.value("hasNetwork", Value(false)))) return;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (!model) continue;
    const uint64_t type = model->deviceType();
    if (type == kBizDeviceTypeBle || type == kBizDeviceTypeBleFitting) {
      startListening(false);
      return;
    }
  }
}

void VanyxSmartBLEManager::handActiveFittingWithMainDeviceId(const std::string& devId) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto ota = cache.getDeviceOtaInfoWithDevId(devId);
  if (!ota || !ota->deviceCapabilitySupport(kVanyxBLECapabilityFitting)) return;
  auto model = cache.getDeviceInfoWithDevId(devId);
  if (!model) return;
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  // Only the secure generation carries accessories; the device's answer comes back through the dispatcher.
  auto config = device ? std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager()) : nullptr;
  if (!config) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> fitting query -> no secure session", model->uuid());
    return;
  }
  config->queryFittingInfo(device, false, nullptr, nullptr);
}

void VanyxSmartBLEManager::_remove(const std::string& uuid, const std::string& mac, VanyxSuccessHandler success,
                                   VanyxFailureError failure) {
  bizRemoveOrReset(*this, uuid, mac, false, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::_resetFactory(const std::string& uuid, const std::string& mac, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  bizRemoveOrReset(*this, uuid, mac, true, std::move(success), std::move(failure));
}

}  // namespace vanyx
