// The manager as the cloud side of BLE pairing: the app's pairing entries, the pairing-time operations of the
// sessions' cloud-work delegate (keys, registration, chip check, sync, clean-up, unbinding, PSK, products,
// extension modules) and the pairing manager's results becoming the app's callbacks.
#include <cstdlib>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_active_utils.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/chip_cert/ble_chip_cert_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/core/config_protocol.h"
#include "device/paired_device_take_back.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

// Pairing generations the pairing entries do not take (they pair through their own activators).
bool pairingRefusedType(uint32_t bleType) { return bleType == 4 || bleType == 6 || bleType == 7 || bleType == 9; }

// Codes after which a failed pairing leaves the cloud record alone: the platform's connect time-out, a
// connect failure, no key material.
bool pairingKeepsRecord(int64_t code) { return code == 400 || code == 101 || code == 109; }

// The block is queued even when the caller is already on the main thread, so it runs after any
// delegate call queued just before it. An empty block is ignored, which lets callers pass whatever
// takePairingBlocks returns without testing it.
void pairingOnMain(VanyxBLEPairingFailure failure) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread(std::move(failure));
}

// The lambda holds its own reference to the model, so the record stays alive until the block has
// run, even if the pairing state is reset in between.
void pairingSucceedOnMain(VanyxBLEPairingSuccess success, std::shared_ptr<VanyxSmartDeviceModel> model) {
  if (success) vanyxsdk_dispatch_async_on_main_thread([success, model] { success(model); });
}

// The pairing's failure block takes no argument: the delegate hears why, with the uuid in the user info, on
// the main queue before the block (queued after this) runs.
void pairingTellDelegate(const std::weak_ptr<VanyxSmartBLEManager>& manager, const std::string& uuid, VanyxError error) {
  // A user info that is not an object cannot take the uuid key, so it is replaced by an empty
  // object first. The error came in by value, so the caller's own copy stays as it was.
  if (!error.userInfo.is_object()) error.userInfo = Value::object();
  error.userInfo["uuid"] = uuid;
  // Only a weak reference travels to the main queue. If the manager is gone by then, the delegate
  // call is dropped, while the caller's failure block still runs because it is queued on its own.
  vanyxsdk_dispatch_async_on_main_thread([manager, error] {
    auto self = manager.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->bleManager(*self, nullptr, error);
  });
}

// strtod reads the leading number and stops at the first character that does not fit: "4.2" gives
// 4.2, and an empty or non-numeric string gives 0. Zero lies outside the ranges of
// pairingUploadsMetas, so such a device is synced without a metas upload.
double pairingVersion(const std::string& pv) { return std::strtod(pv.c_str(), nullptr); }

// Protocol versions whose devices carry their metas into the cloud at pairing.
bool pairingUploadsMetas(double pv) { return pv >= 4.2 || (pv >= 3.7 && pv < 4.0); }

// The value of enable is 0 only when the device's codec reports a history connect process. A
// device without a config manager or codec counts as not history and gets 1.
Value pairingSecureChannel(const VanyxBLEDevicePtr& device) {
  bool history = false;
  if (auto config = device->configManager()) {
    if (auto codec = config->cryptologyManager()) history = codec->isHistoryConnectProcess();
  }
  return Value{{"enable", history ? 0 : 1}, {"version", "1.0"}};
}

// The record to hand a pairing manager: the cloud's own dictionary when the model kept it.
Value pairingRecordOf(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  Value record = model->originJson();
  if (!record.is_object() || record.empty()) record = model->modelToJSONObject();
  return record;
}

}  // namespace

uint64_t VanyxSmartBLEManager::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Both blocks leave the members in one locked step, so one run can report one outcome at most. The
// caller uses .first or .second and the other block is dropped with the pair. A second taker gets
// two empty blocks, which the main-queue helpers ignore.
std::pair<VanyxBLEPairingSuccess, VanyxBLEPairingFailure> VanyxSmartBLEManager::takePairingBlocks() {
  std::lock_guard lock(mutex_);
  return {std::exchange(success_, nullptr), std::exchange(failureHandler_, nullptr)};
}

// The test for an empty uuid matters because abandonedPairingUuid_ is itself empty when no run was
// abandoned. Without it, a device with no uuid would count as abandoned and have its calls refused
// and its results dropped.
bool VanyxSmartBLEManager::pairingAbandoned(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  return !uuid.empty() && uuid == abandonedPairingUuid_;
}

// Sign-out needs more than a plain session end, because the cloud record can still be undone while
// the session lives. The ids needed for that are read first, since endPairingAtSessionEnd empties
// the current uuid. With no blocks waiting there is no run to end and nothing is touched.
void VanyxSmartBLEManager::endPairingAtSignOut() {
  std::string registered;
  {
    std::lock_guard lock(mutex_);
    if (!success_ && !failureHandler_) return;
    // This is a reference to the member, not a copy, so it may only be used inside this locked
    // scope.
    const std::string& uuid = currentActiveDeviceUuid_;
    // activatedDevId_ is filled only when the cache did not hold the record before the
    // registration answered. A device that was merely paired again therefore keeps its record at
    // sign-out.
    if (!uuid.empty() && activatedUuid_ == uuid) registered = activatedDevId_;
    // A registration is still under way, so its record id is not known yet. The stored hold does
    // two jobs: it keeps the sign-out open, and its presence tells the answer handler in
    // registerToServe that the pairing was ended first.
    if (!uuid.empty() && registeringUuid_ == uuid) registrationHold_ = vanyxsdk_holdSignOut();
    activatedUuid_.clear();
    activatedDevId_.clear();
  }
  // The end clears the failure's record too: the device is this take-back's from here.
  endPairingAtSessionEnd();
  // The take-back comes after the run has been ended, so the uuid is already marked abandoned and
  // a late result for it can no longer reach the app.
  if (!registered.empty()) vanyxsdk_takeBackPairedDevice(registered, "VanyxSmartBLEManager");
}

// All state changes happen under the lock in one step, and the callbacks and the stop of the
// device follow outside it. The order matters: the abandoned mark must be set before stopActive,
// because what that call reports is filtered by the mark.
void VanyxSmartBLEManager::endPairingAtSessionEnd() {
  VanyxBLEPairingFailure failure;
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    if (!success_ && !failureHandler_) return;
    success_ = nullptr;
    failure = std::exchange(failureHandler_, nullptr);
    uuid = std::exchange(currentActiveDeviceUuid_, std::string());
    // From here on, key requests, registration and sync for this uuid answer with the signed-out
    // error, and results for it are dropped. The mark stays until activeBLE accepts a new pairing.
    abandonedPairingUuid_ = uuid;
    // A record the run registered belongs to the signed-out user: it cannot be taken back without a session.
    pairingRegisteredDevId_.clear();
    pairingRegisteredUuid_.clear();
    // Raising the run number also cancels a start that is waiting in the connect-limit delay: its
    // timer compares the number it captured with this one and returns.
    ++pairingRun_;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "pairing of {} ended by the session end", uuid);
  VanyxError error = BLEError::errorWithErrorCode(VanyxBLEErrorConfigCancel, "VANYX_BLE_CONFIG_CANCEL");
  Value info = error.userInfo.is_object() ? error.userInfo : Value::object();
  info["uuid"] = uuid;
  error.userInfo = info;
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, error] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->bleManager(*self, nullptr, error);
  });
  // Queued after the delegate call above, so the app learns the reason and the uuid before its
  // argument-less block runs.
  pairingOnMain(std::move(failure));
  // The device's own pairing manager stops too (its link closes); what it reports is dropped below.
  if (auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid)) {
    if (auto active = device->activeManager()) active->stopActive();
  }
}

// ---- pairing entries ----

void VanyxSmartBLEManager::activeBLEWithUUID(const std::string& uuid, int64_t homeId, const std::string& productKey,
                                             VanyxBLEPairingSuccess success, VanyxBLEPairingFailure failure) {
  // The model carries just a uuid and a product id. That is enough because startPairing looks the
  // device up by uuid in the status service, so the device must already be known there, otherwise
  // the pairing fails at once.
  auto advModel = std::make_shared<VanyxBLEAdvModel>();
  advModel->uuid = uuid;
  advModel->productId = productKey;
  // The caller's blocks are wrapped, so the stored blocks are non-empty even when the caller
  // passed none. The wrappers themselves run on the main queue and queue the caller's block once
  // more.
  activeBLE(
      advModel, homeId, [success](const std::shared_ptr<VanyxSmartDeviceModel>& model) { pairingSucceedOnMain(success, model); },
      [failure] { pairingOnMain(failure); });
}

void VanyxSmartBLEManager::activeBLEWithAdvertisingData(const Bytes& data, int64_t homeId,
                                                        VanyxBLEPairingSuccess success, VanyxBLEPairingFailure failure) {
  // Bad input is turned down before any pairing state is touched, so a pairing already running
  // goes on. Only the failure block hears of it, not the delegate.
  if (data.empty() || homeId == 0) {
    pairingOnMain(std::move(failure));
    return;
  }
  auto advertisement = VanyxBLECommonMethod::getAdvertisementData(data);
  auto advModel = advertisement ? VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*advertisement) : nullptr;
  if (!advModel) {
    pairingOnMain(std::move(failure));
    return;
  }
  activeBLE(advModel, homeId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::activeBLE(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                     VanyxBLEPairingSuccess success, VanyxBLEPairingFailure failure, bool needCheck) {
  if (!checkBLEStatus()) {
    // Asked before the radio reported "on" (or with Bluetooth off): the run it would replace goes on.
    pairingTellDelegate(weak_from_this(), advModel ? advModel->uuid.value_or("") : std::string(),
                        BLEError::errorWithErrorCode(VanyxBLEErrorBluetoothNotOn, kVanyxBLEMsgCheckFailure));
    pairingOnMain(std::move(failure));
    return;
  }
  // The old failure block is moved out under the lock but queued after it is released. The old
  // success block is simply overwritten, so a replaced run can only end in failure.
  VanyxBLEPairingFailure superseded;
  {
    std::lock_guard lock(mutex_);
    // Blocks, run number and abandoned mark change together, so a result arriving from another
    // thread sees either the old run or the new one, never a mix. Clearing the mark lets the
    // device of an abandoned run be paired again.
    superseded = std::exchange(failureHandler_, failure);
    success_ = success;
    ++pairingRun_;
    abandonedPairingUuid_.clear();
  }
  // The earlier pairing's blocks would never run again: its caller hears the failure now.
  pairingOnMain(std::move(superseded));

  startPairing(advModel, homeId, needCheck);
}

// Of the advertisement model only the uuid is used here; the rest comes from the device found in
// the status service. The method can run twice for one pairing, the second time with check false,
// so the connect-limit wait cannot repeat endlessly.
void VanyxSmartBLEManager::startPairing(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                        bool check) {
  const std::string uuid = advModel ? advModel->uuid.value_or("") : std::string();
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (!device) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "  --- dev is nil, activeBLE fail:{}", uuid);
    pairingTellDelegate(weak_from_this(), uuid,
                        BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    // The run is already registered by activeBLE, so its blocks must be taken out here. Leaving
    // them in place would make a later session end treat this finished run as still open.
    pairingOnMain(takePairingBlocks().second);
    return;
  }
  const auto fields = device->fields();
  // A device without an advertisement model skips this test and goes on to pairing. For a refused
  // type only the failure block runs; the delegate is not told.
  if (fields.advModel && pairingRefusedType(fields.advModel->bleType)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "  --- this method do not support this type");
    pairingOnMain(takePairingBlocks().second);
    return;
  }
  {
    // Named before any wait: a run ended in the connect-limit wait below names its device in its end.
    std::lock_guard lock(mutex_);
    currentActiveDeviceUuid_ = fields.uuid;
  }
  if (check && VanyxBLEStatusHandler::sharedInstance().handleConnectedDevices(fields.uuid)) {
    // The oldest link was dropped to make room: the start is repeated once, a moment later, unchecked.
    std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
    // Two numbers are captured, the manager's generation and the pairing run, and a change in
    // either drops the retry. For example, a start waiting as run 3 finds pairingRun_ at 4 after
    // another activeBLE call and returns, while run 4 carries on.
    const uint64_t started = generation();
    uint64_t run = 0;
    {
      std::lock_guard lock(mutex_);
      run = pairingRun_;
    }
    // A run that ended meanwhile (a newer pairing, the session end) is not started again.
    TimerService::shared().schedule(globalQueue(), secondsToDuration(kVanyxBLEConnectLimitRetryDelay),
                                    [weak, advModel, homeId, started, run] {
                                      auto self = weak.lock();
                                      if (!self || self->generation() != started) return;
                                      {
                                        std::lock_guard lock(self->mutex_);
                                        if (self->pairingRun_ != run) return;
                                      }
                                      // The whole start is repeated rather than resumed, so the
                                      // device is looked up again. If it disappeared during the
                                      // wait, the run ends through the normal missing-device path.
                                      self->startPairing(advModel, homeId, false);
                                    });
    return;
  }
  {
    // The ids left by an earlier run must be cleared before activation starts, or a failure or
    // sign-out in this run could remove a record that this run did not make. The home is stored
    // for the later key request, registration and sync, which read it through homeId().
    std::lock_guard lock(mutex_);
    currentActiveDeviceUuid_ = fields.uuid;
    homeId_ = homeId;
    pairingRegisteredDevId_.clear();
    pairingRegisteredUuid_.clear();
    activatedDevId_.clear();
    activatedUuid_.clear();
  }
  // shared_from_this requires that the manager is owned by a shared_ptr. The same object serves in
  // two roles: it receives the pairing results and does the cloud work. The result delegate is set
  // before activation begins, so that even an early result arrives here.
  auto shared = shared_from_this();
  if (auto active = device->activeManager()) active->setDelegate(std::static_pointer_cast<VanyxBLEActiveDelegate>(shared));
  activeBLEWithDevice(device, std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(shared));
}

// ---- the cloud-work delegate: pairing time ----

void VanyxSmartBLEManager::transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                   uint64_t encKeyType, VanyxSuccessDict handler,
                                                   VanyxFailureError failure) {
  if (advModel && pairingAbandoned(advModel->uuid.value_or(""))) {
    if (failure) failure(vanyxsdk_signedOutError());
    return;
  }
  // Type 1 asks with the pairing's home, or 0 when none is set. Type 2 uses the delete-key request
  // only when the model supports the V2 secret; type 2 without that support, a missing model and
  // other types fall through to the ordinary request with home 0.
  if (encKeyType == 1) {
    VanyxBLEActiveUtils::fetchEncryptionKeyFromServe(advModel, homeId().value_or(0), std::move(handler),
                                                     std::move(failure));
  } else if (encKeyType == 2 && advModel && advModel->isSupportV2Secret) {
    VanyxBLEActiveUtils::fetchDeleteEncryptionKeyFromServe(advModel, 0, std::move(handler), std::move(failure));
  } else {
    VanyxBLEActiveUtils::fetchEncryptionKeyFromServe(advModel, 0, std::move(handler), std::move(failure));
  }
}

void VanyxSmartBLEManager::registerToServe(const std::string& uuid, const std::string& devId,
                                           const std::string& encryptedAuthKey, const std::string& productKey,
                                           const std::string& pv, const std::string& sv, const std::string& mac,
                                           bool isRegisterKey, bool isShare, const Value& options,
                                           VanyxSuccessDict success, VanyxFailureError failure) {
  // A pairing the session end stopped registers nothing for the signed-out user.
  if (pairingAbandoned(uuid)) {
    if (failure) failure(vanyxsdk_signedOutError());
    return;
  }
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  {
    // The mark must be set before the request goes out, since endPairingAtSignOut uses it to tell
    // whether a registration is in flight and needs a hold.
    std::lock_guard lock(mutex_);
    registeringUuid_ = uuid;
  }
  const uint64_t session = vanyxsdk_sessionNumber();
  // The registration answered: true when sign-out's closing ended the pairing first (its hold then ends
  // here, once the record it made is being taken back).
  auto answered = [weak, uuid, session](const std::string& registered) {
    auto self = weak.lock();
    if (!self) return false;
    // Declared outside the locked scope on purpose: the hold is released when the lambda returns,
    // after mutex_ is free and after the take-back below has been started. Releasing it earlier
    // could let the sign-out finish first.
    std::shared_ptr<VanyxSignOutHold> hold;
    {
      std::lock_guard lock(self->mutex_);
      // Cleared only if it still names this uuid, because another device's registration may have
      // replaced the mark while this answer was under way.
      if (self->registeringUuid_ == uuid) self->registeringUuid_.clear();
      hold = std::move(self->registrationHold_);
    }
    if (!hold) return false;
    // The record the run's activation put in the home, unless the home held it before (a re-pairing).
    const bool isNew = !registered.empty() && !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(registered);
    // A take-back needs the session that made the record, so it is skipped when the session
    // numbered at the start of the request has already ended.
    if (isNew && !vanyxsdk_sessionEnded(session)) vanyxsdk_takeBackPairedDevice(registered, "VanyxSmartBLEManager");
    return true;
  };
  // Both callbacks may need the failure block, since a registration that succeeds after sign-out
  // is also reported to the caller as a failure. Sharing it lets each of them hold the one
  // moved-in block.
  auto failed = std::make_shared<VanyxFailureError>(std::move(failure));
  activeAction_->registerDeviceToServe(
      uuid, devId, homeId().value_or(0), encryptedAuthKey, productKey, pv, sv, mac, isRegisterKey, isShare, options,
      [weak, uuid, devId, success, failed, answered](const Value& result) {
        const std::string registered = vanyxBLEResultDevId(result);
        if (answered(registered)) {
          if (*failed) (*failed)(vanyxsdk_signedOutError());
          return;
        }
        // The cache must be asked now, before success(result) lets the pairing go on to the sync.
        // Once syncDevice has added the record, every device would look as if it had been in the
        // home before.
        const bool isNew = !registered.empty() && !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(registered);
        if (auto self = weak.lock(); self && !registered.empty()) {
          std::lock_guard lock(self->mutex_);
          // Two separate questions are kept apart. With devId "" and an answer of "abc", the
          // record counts as made by this pairing and a failure removes it; with "abc" passed in
          // and "abc" answered, it does not. isNew asks whether the cache knew the record and
          // decides only what sign-out takes back.
          if (registered != devId) {
            // A record this pairing made: the one a failure of the same pairing takes back.
            self->pairingRegisteredDevId_ = registered;
            self->pairingRegisteredUuid_ = uuid;
          }
          if (isNew) {
            self->activatedDevId_ = registered;
            self->activatedUuid_ = uuid;
          }
        }
        if (success) success(result);
      },
      [failed, answered](const VanyxError& error) {
        // There is no record to take back, so the id is empty, but the call is still needed: it
        // clears the in-flight mark and releases a waiting sign-out. Its return value does not
        // matter, as the caller gets the server's error either way.
        answered(std::string());
        if (*failed) (*failed)(error);
      });
}

int64_t VanyxSmartBLEManager::getExtModuleType(const std::string& devId) {
  // The extension-module operations are passed straight to the service hooks. They work from a
  // devId and neither read nor change the pairing state kept here.
  return vanyxSmartBLEManagerServiceHooks().getExtModuleType(devId);
}

void VanyxSmartBLEManager::activateExtendedModule(const std::string& devId, bool automatic,
                                                  VanyxSuccessHandler success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().activateExtendedModule(devId, automatic, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::activateExtendedWiFiModule(const std::string& devId, bool automatic,
                                                      const std::string& ssid, const std::string& password,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().activateExtendedWiFiModule(devId, automatic, ssid, password, std::move(success),
                                                                std::move(failure));
}

void VanyxSmartBLEManager::activateExtendedModule(const std::string& devId, const Value& params,
                                                  VanyxSuccessHandler success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().activateExtendedModuleWithParams(devId, params, std::move(success),
                                                                      std::move(failure));
}

void VanyxSmartBLEManager::handleChipEncrypt(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                             VanyxFailureError failure) {
  chipService_->handleChipEncryptWithDevice(device, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::syncDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& devId,
                                          VanyxSuccessID handler, VanyxFailureError failure) {
  if (!device) {
    if (failure) failure(vanyxSmartBLEManagerNotOffered());
    return;
  }
  const auto fields = device->fields();
  if (pairingAbandoned(fields.uuid)) {
    if (failure) failure(vanyxsdk_signedOutError());
    return;
  }
  const double pv = pairingVersion(fields.pv);
  // Versions "4.2" and "3.9" upload their metas first, while "4.0", "4.1" and "3.6" go directly to
  // the sync.
  if (!pairingUploadsMetas(pv)) {
    syncDevice(device, std::move(handler), std::move(failure));
    return;
  }
  Value metas{{"bluetoothCapability", fields.bleCapability}};
  // The two optional entries are left out, not sent as false, when the device lacks the feature.
  if (fields.isSupportBeaconkey) metas["beaconEnable"] = true;
  if (fields.isSupportV2Secret) metas["btScyChannel"] = pairingSecureChannel(device);
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  uploadDeviceMetasWithDevId(
      devId, metas,
      [weak, weakDevice, handler, failure](const Value& result) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "uploadDeviceMetasWithDevId success : {}", result.dump());
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (self && device) self->syncDevice(device, handler, failure);
      },
      [weak, weakDevice, devId, metas, handler, failure](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "uploadDeviceMetasWithDevId error : {}", error.message);
        auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(devId);
        auto model = smartDevice ? smartDevice->deviceModel() : nullptr;
        // When the upload fails, a device with both Bluetooth and Wi-Fi capability still gets the
        // metas into its local OTA record, so the cache has them although the cloud does not.
        if (model && model->capabilityIsSupport(kVanyxCapabilityBitBLE) &&
            model->capabilityIsSupport(kVanyxCapabilityBitWifi)) {
          if (auto record = VanyxSmartDeviceOTAModel::modelWithJSON(metas)) {
            record->setDevId(devId);
            VanyxCoreCacheService::sharedInstance().updateDeviceOtaMode(record);
          }
        }
        // The sync follows in every case, so that the pairing does not wait for its own time-out.
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (self && device) self->syncDevice(device, handler, failure);
      });
}

void VanyxSmartBLEManager::syncDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID handler,
                                      VanyxFailureError failure) {
  if (!device) {
    if (failure) failure(vanyxSmartBLEManagerNotOffered());
    return;
  }
  if (pairingAbandoned(device->fields().uuid)) {
    if (failure) failure(vanyxsdk_signedOutError());
    return;
  }
  // The id comes from the device's own fields, not from the caller, so the device must already
  // carry the id from its registration when the sync starts.
  const std::string devId = device->fields().devId;
  const auto home = homeId();
  // Without a home the gid is sent as an empty string, with one as a number.
  const Value userInfo = home ? Value{{"gid", *home}} : Value{{"gid", ""}};
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  VanyxSmartDevice::syncDeviceInfoWithDevId(
      devId, userInfo,
      [weak, weakDevice, home, handler, failure](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        auto self = weak.lock();
        if (!self || !model) {
          if (failure) failure(vanyxSmartBLEManagerNotOffered());
          return;
        }
        auto synced = weakDevice.lock();
        // The abandoned check is made a second time because the session may have ended while the
        // request was out; the check before the request cannot see that.
        if (synced && self->pairingAbandoned(synced->fields().uuid)) {
          // Answered after the session ended: the record stays out of the signed-out user's cache.
          if (failure) failure(vanyxsdk_signedOutError());
          return;
        }
        // The home captured when the request was made is used, not the current member, so a
        // pairing started since then for another home cannot move this record.
        if (home) model->setHomeId(*home);
        if (auto device = weakDevice.lock()) {
          if (auto config = device->configManager()) {
            if (auto codec = config->cryptologyManager()) {
              // The new keys must be in the codec before the session key is updated. An empty
              // secret key in the record is not written, so the one the codec already holds stays.
              codec->setLocalKey(model->localKey());
              if (!model->secKey().empty()) codec->setSecretKey(model->secKey());
              codec->updateSesssionKeyWith(device);
            }
          }
        }
        auto& cache = VanyxCoreCacheService::sharedInstance();
        cache.addDeviceModel(model);
        // The rest reads the record back from the cache (and so does whoever the handler answers), so it
        // waits for the queued write above to be in, then goes on on the main queue.
        cache.afterQueuedWrites([weak, model, handler] {
          vanyxsdk_dispatch_async_on_main_thread([weak, model, handler] {
            VANYX_LOGD(kVanyxSmartBLEKitLogModule, "sync location infomation {} devid", model->devId());
            if (auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(model->devId())) {
              VANYX_LOGD(kVanyxSmartBLEKitLogModule, "start sync location {} devid", model->devId());
              smartDevice->syncLocationToDeviceWithSucecess(nullptr, nullptr);
            }
            if (auto self = weak.lock()) self->updateLocalOtaModelWithDeviceId(model->devId(), nullptr, nullptr);
            // The handler comes last, and by now the cache holds the record.
            // activeManagerDidActiveSuccess depends on that when it looks the model up by devId.
            // The handler is answered even if the manager has gone in the meantime.
            if (handler) handler(pairingRecordOf(model));
          });
        });
      },
      failure);
}

void VanyxSmartBLEManager::activeFailed(const std::string& devId) {
  {
    // The pairing manager takes the record back itself: the failure end must not do it again.
    std::lock_guard lock(mutex_);
    if (pairingRegisteredDevId_ == devId) {
      pairingRegisteredDevId_.clear();
      pairingRegisteredUuid_.clear();
    }
  }
  if (devId.empty()) return;
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  // The record may be missing locally, so it is fetched and cached first, and the removal waits
  // for the completion of that write. deviceWithDeviceId can then find it. This is a quiet
  // clean-up: a failed fetch is reported to nobody.
  VanyxSmartDevice::syncDeviceInfoWithDevId(
      devId,
      [weak, devId](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        auto self = weak.lock();
        if (!self || !model) return;
        if (auto home = self->homeId()) model->setHomeId(*home);
        VanyxCoreCacheService::sharedInstance().addDeviceModel(model, [devId](const VanyxDeviceModelPtr&) {
          if (auto device = VanyxSmartDevice::deviceWithDeviceId(devId)) device->remove(nullptr, nullptr);
        });
      },
      [](const VanyxError&) {});
}

void VanyxSmartBLEManager::unbindDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler handler,
                                        VanyxFailureError failure) {
  bizTools_->unbindDeviceHandle(device ? device->fields().advModel : nullptr, std::move(handler), std::move(failure));
}

void VanyxSmartBLEManager::transferPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict handler,
                                                 VanyxFailureError failure) {
  VanyxBLEActiveUtils::getPSKInfoWithSL(securityLevel, std::move(handler), std::move(failure));
}

void VanyxSmartBLEManager::queryDeviceProductInfo(const std::string& uuid, const std::string& productKey,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  queryDeviceInfoWithUUID(uuid, productKey, std::move(success), std::move(failure));
}

// ---- the pairing manager's results ----

void VanyxSmartBLEManager::activeManagerDidActiveSuccess(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr& device,
                                                         const Value& record, const std::optional<VanyxError>& error) {
  // The model stays null when the record is not an object. The cached copy is preferred because
  // the sync has already set its home; mapping the dictionary is the fallback.
  std::shared_ptr<VanyxSmartDeviceModel> model;
  if (record.is_object()) {
    // The synced record is in the cache (with the pairing's home); a record from elsewhere is mapped.
    const std::string devId = vanyxBLEResultDevId(record);
    if (!devId.empty()) model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    if (!model) model = VanyxSmartDeviceModel::modelWithDictionary(record);
  }
  activeManagerDidActiveSuccessWithModel(device, model, error);
}

void VanyxSmartBLEManager::activeManagerDidActiveSuccessWithModel(const VanyxBLEDevicePtr& device,
                                                                  const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                                  const std::optional<VanyxError>& error) {
  if (!device) return;
  const auto fields = device->fields();
  if (pairingAbandoned(fields.uuid)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "result of {} after its pairing ended with the session: dropped", fields.uuid);
    return;
  }
  const std::string current = current_active_devcie_uuid();
  // A late result from another device must not use up the blocks of the run in progress. When no
  // current uuid is set, a result from any device is let through.
  if (!current.empty() && current != fields.uuid) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", fields.uuid, "active result success",
               "active error from device with uuid " + fields.uuid);
    return;
  }
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(fields.devId, !error.has_value());
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::optional<VanyxError> reported;
  if (error) {
    // The error is rebuilt with the same domain, code and message and the uuid added to its user
    // info, so the delegate can tell which device failed.
    Value info = error->userInfo.is_object() ? error->userInfo : Value::object();
    info["uuid"] = fields.uuid;
    reported = VanyxError(error->domain, error->code, error->message, info);
  }
  vanyxsdk_dispatch_async_on_main_thread([weak, model, reported] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->bleManager(*self, reported ? nullptr : model, reported);
  });
  if (model) {
    pairingSucceedOnMain(takePairingBlocks().first, model);
    return;
  }
  if (!error) {
    // Neither a record nor an error: the caller is told the pairing failed rather than nothing.
    pairingOnMain(takePairingBlocks().second);
    return;
  }
  handActiveError(error, fields.uuid);
}

void VanyxSmartBLEManager::activeManagerActiveFailRes(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr& device,
                                                      const Value& result, const std::optional<VanyxError>& error) {
  if (!device) return;
  const auto fields = device->fields();
  if (pairingAbandoned(fields.uuid)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "result of {} after its pairing ended with the session: dropped", fields.uuid);
    return;
  }
  const std::string current = current_active_devcie_uuid();
  if (!current.empty() && current != fields.uuid) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", fields.uuid, "active result failure",
               "active error from device with uuid " + fields.uuid);
    return;
  }
  std::shared_ptr<VanyxSmartDeviceModel> model;
  if (result.is_object()) {
    model = std::make_shared<VanyxSmartDeviceModel>();
    // Cloud values may come as text or as whole numbers: 42 becomes "42". A missing key or any
    // other type gives an empty string, so the setters below need no checks.
    auto text = [&](const char* key) {
      auto it = result.find(key);
      if (it == result.end()) return std::string();
      if (it->is_string()) return it->get<std::string>();
      if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
      return std::string();
    };
    model->setName(text("name"));
    model->setDevId(text("devId"));
    model->setIconUrl(text("iconUrl"));
    model->setUuid(fields.uuid);
    model->setOriginJson(result);
  }
  std::optional<VanyxError> failure = error;
  // An error handed in takes precedence. Otherwise an errorCode in the result is turned into one,
  // so a failure described only in the cloud's answer is still treated as a failure.
  if (!failure && result.is_object() && result.contains("errorCode")) {
    const Value code = result["errorCode"];
    const Value message = result.value("errorMsg", Value(""));
    // A string code is used as it is, because dump() would put quotes around it; a numeric 101 is
    // dumped as "101".
    failure = vanyxsdk_errorWithCodeString(code.is_string() ? code.get<std::string>() : code.dump(),
                                           message.is_string() ? message.get<std::string>() : std::string(), result);
  }
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  // The delegate receives the model together with the failure here, so the app can show the name
  // and icon of the device that could not be paired.
  vanyxsdk_dispatch_async_on_main_thread([weak, model, failure] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->bleManager(*self, model, failure);
  });
  // Three ways out: with a failure, handActiveError may also remove the record; with neither
  // failure nor model, just the failure block runs; a result object without an errorCode and
  // without an error ends in the success block.
  if (failure || !model) {
    if (!failure) {
      pairingOnMain(takePairingBlocks().second);
      return;
    }
    handActiveError(failure, fields.uuid);
    return;
  }
  pairingSucceedOnMain(takePairingBlocks().first, model);
}

void VanyxSmartBLEManager::handActiveError(const std::optional<VanyxError>& error, const std::string& uuid) {
  if (!error) return;
  std::string registered;
  {
    std::lock_guard lock(mutex_);
    // The id is taken out in the same locked step that reads it, so a second failure for the uuid
    // finds nothing and cannot remove the record twice. This also happens for the codes that keep
    // the record: after code 101 the id is forgotten, but nothing is removed.
    if (pairingRegisteredUuid_ == uuid) registered = std::exchange(pairingRegisteredDevId_, std::string());
    if (!registered.empty()) pairingRegisteredUuid_.clear();
  }
  // Only the record this pairing made is taken back: an earlier, working record of the uuid stays.
  if (!pairingKeepsRecord(error->code) && !registered.empty()) {
    // A record known locally is removed directly; otherwise activeFailed fetches it first. In both
    // cases the caller's failure block below is queued without waiting for the removal to finish.
    if (auto device = VanyxSmartDevice::deviceWithDeviceId(registered)) {
      device->remove(nullptr, nullptr);
    } else {
      activeFailed(registered);
    }
  }
  pairingOnMain(takePairingBlocks().second);
}

}  // namespace vanyx
