// The beacon manager's pairing operations: single version 1 pairing with the manager's key sending, the
// stop operations and the table of models being paired.
#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/beacon_manager/b_batch_activator_request.h"
#include "beacon/beacon_manager/ble_adv_model_activate.h"
#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/public/smart_beacon_manager.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "sdk/session_end.h"

namespace vanyx {

void VanyxSmartBeaconManager::activateBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId,
                                             ActivateSuccess success, VanyxFailureError failure) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxBeaconWillActivator);
  if (!model || !model->mac || model->mac->empty()) {
    if (failure) {
      const std::string mac = model && model->mac ? *model->mac : "(null)";
      VanyxBAsyncOnMain([failure, mac, homeId] {
        VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][activateBeacon] advModel:{} homeId:{}", mac, homeId);
        failure(vanyxbErrorWithCode(kVanyxBeaconInvalidAdvModelCode, std::string(kVanyxBeaconInvalidAdvModelMessage)));
      });
    }
    return;
  }
  insertAdvModel(model);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  auto sendKey = [weak](const std::string& beaconKey, const std::string& deviceId, std::function<void()> done,
                        std::function<void(const VanyxError&)> failed) {
    auto self = weak.lock();
    auto manager = self ? self->peripheralManager() : nullptr;
    if (!manager) {
      // Without Bluetooth work there is nobody to advertise the key: say so instead of waiting for ever.
      failed(vanyxBeaconPowerGuardError());
      return;
    }
    manager->sendBeaconKey(beaconKey, deviceId,
                           [done, failed](bool ok, const Value&, const std::optional<VanyxError>& error) {
                             if (ok) {
                               done();
                             } else {
                               failed(error ? *error : vanyxbErrorWithCode(kVanyxBActivateBusyCode,
                                                                           std::string("Send beaconkey error")));
                             }
                           });
  };
  activateDevice(model, homeId, sendKey,
                 [weak, model, success, failure](bool ok, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                 const std::optional<VanyxError>& error) {
                   VanyxBAsyncOnMain([ok, device, error, success, failure] {
                     if (ok) {
                       if (success) success(device);
                     } else if (failure) {
                       failure(error ? *error : vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::nullopt));
                     }
                   });
                   if (auto self = weak.lock()) {
                     // A busy refusal leaves the running pairing's entry in place.
                     if (!isActivating(*model)) self->removeCachedAdvModel(model);
                   }
                 });
}

std::shared_ptr<VanyxBBatchActivatorRequest> VanyxSmartBeaconManager::batchRequest() {
  std::lock_guard lock(lock_);
  if (!batchRequest_) {
    std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
    batchRequest_ = VanyxBBatchActivatorRequest::create(
        [weak](const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId, ActivateSuccess success,
               std::function<void(const VanyxError&)> failure) {
          auto self = weak.lock();
          if (!self) {
            VanyxBAsyncOnMain([failure] { failure(vanyxBeaconPowerGuardError()); });
            return;
          }
          self->activateBeacon(model, homeId, std::move(success), std::move(failure));
        });
  }
  return batchRequest_;
}

void VanyxSmartBeaconManager::activateBeaconListWithParams(const VanyxSmartBeaconActiveParamsModel& params,
                                                           VanyxBBatchActivatorRequest::DeviceSuccess activatedDeviceSuccess,
                                                           VanyxBBatchActivatorRequest::DeviceFailure activatedDeviceFailure,
                                                           VanyxBBatchActivatorRequest::Finish activatedFinish) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxBeaconWillActivator);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  // Accepting a batch and taking the busy flag happen together on the main queue, so two calls never both
  // start.
  VanyxBAsyncOnMain([weak, params, success = std::move(activatedDeviceSuccess),
                     failure = std::move(activatedDeviceFailure), finish = std::move(activatedFinish)] {
    auto self = weak.lock();
    if (!self) return;
    bool idle = false;
    if (!self->isBatchSetNetwork_.compare_exchange_strong(idle, true)) {
      const VanyxError busy = vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::string("beacon has a active"));
      if (params.advModelList && failure)
        for (const auto& model : *params.advModelList) failure(model, busy);
      if (finish) finish(busy);
      return;
    }
    const uint64_t generation = ++self->batchGeneration_;
    auto config = self->nodeSnConfig();
    auto start = [weak, params, success, failure, finish, generation, config](std::shared_ptr<VanyxBNodeSnModel>,
                                                                              std::optional<VanyxError>) {
      VanyxBAsyncOnMain([weak, params, success, failure, finish, generation, config] {
        auto me = weak.lock();
        if (!me) return;
        me->batchRequest()->activateBeaconListWithParams(
            params, config, me->peripheralManager(),
            [success](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
              VanyxBAsyncOnMain([success, device] {
                if (success) success(device);
              });
            },
            [failure](const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxError& error) {
              VanyxBAsyncOnMain([failure, model, error] {
                if (failure) failure(model, error);
              });
            },
            [weak, finish, generation](const std::optional<VanyxError>& error) {
              if (auto m = weak.lock()) {
                if (m->batchGeneration_.load() == generation) m->isBatchSetNetwork_.store(false);
              }
              VanyxBAsyncOnMain([finish, error] {
                if (finish) finish(error);
              });
            });
      });
    };
    if (config) {
      config->queryNodeWithHomeId(params.homeId, start);
    } else {
      start(nullptr, std::nullopt);
    }
  });
}

void VanyxSmartBeaconManager::stopActivatingBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (!model) return;
  VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][stopActivatingBeacon] advModel:{}", model->mac.value_or("(null)"));
  if (isBeacon2(*model)) {
    cancelQuickBeaconPairing(model);
    return;
  }
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  stopActivatingWithBlock(model, [weak](const std::optional<std::string>& deviceId, const std::optional<std::string>&) {
    auto self = weak.lock();
    if (auto manager = self ? self->peripheralManager() : nullptr) manager->stopSendingBeaconKeyToDevice(deviceId);
  });
  removeCachedAdvModel(model);
}

void VanyxSmartBeaconManager::stopActivatingBeacons(const std::vector<std::shared_ptr<VanyxBLEAdvModel>>& models) {
  if (models.empty()) return;
  for (const auto& model : models) {
    if (model) stopActivatingBeacon(model);
  }
  std::lock_guard lock(advModelCacheSyncLock_);
  if (advModelCacheDict_.empty()) {
    ++batchGeneration_;
    isBatchSetNetwork_.store(false);
  }
}

void VanyxSmartBeaconManager::endActivatingAtSignOut() {
  // The quick beacons' requests end in their own closing (the request manager's), with their take-back.
  cancelAllQuickBeaconPairing();
  ++batchGeneration_;
  isBatchSetNetwork_.store(false);
  for (const auto& model : cachedAdvModels()) {
    if (!isBeacon2(*model)) stopActivatingBeacon(model);
  }
}

void VanyxSmartBeaconManager::endActivatingAtSessionEnd() {
  // Quick beacons and a running batch end with the cancel error, as a stop of all does.
  cancelAllQuickBeaconPairing();
  ++batchGeneration_;
  isBatchSetNetwork_.store(false);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  for (const auto& model : cachedAdvModels()) {
    if (isBeacon2(*model)) continue;
    vanyx::endActivatingAtSessionEnd(model, [weak](const std::optional<std::string>& deviceId, const std::optional<std::string>&) {
      auto self = weak.lock();
      if (auto manager = self ? self->peripheralManager() : nullptr) manager->stopSendingBeaconKeyToDevice(deviceId);
    });
    removeCachedAdvModel(model);
  }
}

void VanyxSmartBeaconManager::stopActivatingAllBeacons() {
  cancelAllQuickBeaconPairing();
  ++batchGeneration_;
  isBatchSetNetwork_.store(false);
  for (const auto& model : cachedAdvModels()) stopActivatingBeacon(model);
}

void VanyxSmartBeaconManager::insertAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (!model || !model->mac) return;
  std::lock_guard lock(advModelCacheSyncLock_);
  for (auto it = advModelCacheDict_.begin(); it != advModelCacheDict_.end();) {
    if (!isActivating(*it->second)) {
      it = advModelCacheDict_.erase(it);
    } else {
      ++it;
    }
  }
  advModelCacheDict_[*model->mac] = model;
}

void VanyxSmartBeaconManager::removeCachedAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (!model || !model->mac) return;
  std::lock_guard lock(advModelCacheSyncLock_);
  advModelCacheDict_.erase(*model->mac);
}

std::vector<std::shared_ptr<VanyxBLEAdvModel>> VanyxSmartBeaconManager::cachedAdvModels() const {
  std::lock_guard lock(advModelCacheSyncLock_);
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
  for (const auto& [mac, model] : advModelCacheDict_) models.push_back(model);
  return models;
}

void VanyxSmartBeaconManager::cancelQuickBeaconPairing(const std::shared_ptr<VanyxBLEAdvModel>& model) {
  batchRequest()->cancelRequestSetNet(model);
}

void VanyxSmartBeaconManager::cancelAllQuickBeaconPairing() { batchRequest()->cancelAllRequest(); }

}  // namespace vanyx
