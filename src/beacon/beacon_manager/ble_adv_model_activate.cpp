/*
 * Runs one beacon activation as a chain of asynchronous steps: cloud activation, a device record
 * query and, for some devices, sending the beacon key, after which the caller's result is called.
 * The run's state hangs on the advert model and is guarded by its mutex. Each callback carries the
 * attempt number of its run and does nothing to a newer one. Whoever ends the run takes the stored
 * result out under the lock, so a stop and an answer that race cannot both call it. A device that
 * a stopped or failed run newly registered is taken back; at session end nothing is removed.
 */
#include "beacon/beacon_manager/ble_adv_model_activate.h"

#include <mutex>

#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_meta_object.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "cloud_api/smart_request.h"
#include "device/paired_device_take_back.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/value_convert.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

// One pairing at a time per model; `attempt` tells a late answer of an earlier pairing from the current one.
struct BeaconActivateState {
  // Guards the fields below. The helpers lock it themselves and it is not recursive, so none of
  // them may be called while it is held, and the caller's callbacks run outside it.
  std::mutex mutex;
  // True from the start of a run until the first of its end or its stop clears it.
  bool activating = false;
  // Raised by one at each start and never reset, so the first run is 1 and 0 can stand for "no
  // attempt" in stoppedInCloudAttempt.
  uint64_t attempt = 0;
  // The device id this run's cloud activation returned (none before its answer).
  std::optional<std::string> deviceId;
  // Whether the run may take that device back: not when the home already held it before this run (a
  // re-pairing of a working device must not delete it).
  bool deviceIsNew = false;
  // A run stopped while its cloud activation was in flight: its answer may still register a device, which is
  // then taken back. Sign-out waits for that answer.
  uint64_t stoppedInCloudAttempt = 0;
  // Set together with stoppedInCloudAttempt and moved out when that attempt's answer arrives.
  std::shared_ptr<VanyxSignOutHold> stoppedInCloudHold;
  // The device a stopped or failed run took back: a late record fetch of that run must not leave it cached.
  std::optional<std::string> takenBackId;
  uint64_t session = 0;  // the session the run started in
  // Kept so that a stop can cancel the cloud activation.
  std::shared_ptr<VanyxSmartRequest> request;
  // Dropped when the run ends, along with whatever it captured.
  VanyxBSendBeaconKeyBlock sendBeaconKeyBlock;
  // Non-empty throughout a run, even if the caller gave none; an empty one means that the run has
  // already been ended.
  VanyxBActivateResult result;
};

// The slot holds an untyped pointer, which keeps the state type private to this code. The factory
// and both casts must name the same type.
std::shared_ptr<BeaconActivateState> beaconActivateState(VanyxBLEAdvModel& model) {
  return std::static_pointer_cast<BeaconActivateState>(beaconActivationSlot(
      model, [] { return std::static_pointer_cast<void>(std::make_shared<BeaconActivateState>()); }));
}

// Passes no factory, so the result can be null; callers read that as a model with no activation to
// act on.
std::shared_ptr<BeaconActivateState> beaconActivateStateIfAny(const VanyxBLEAdvModel& model) {
  return std::static_pointer_cast<BeaconActivateState>(beaconActivationSlot(model));
}

// Text for log lines only, where a missing value shows as "(null)".
std::string beaconActivateText(const std::optional<std::string>& text) { return text.value_or("(null)"); }

void beaconActivateStop(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxBStopActivatingBlock& block,
                        bool sessionEnded);

// Takes a registered but unfinished device back: the cloud's factory reset and, once the record was
// cached, the device object's removal (for a beacon record, its reset advert, then a cloud call of its own).
void beaconActivateRemove(const std::string& devId, const std::string& mac) {
  VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] taking back devId:{} macId:{}", devId, mac);
  vanyxsdk_takeBackPairedDevice(devId, "VanyxBeacon", {}, VanyxTakeBackReach::WithDeviceObject);
}

// The device id of the activation answer, noting whether the home held it before this run.
void beaconActivateNoteDevice(BeaconActivateState& state, uint64_t attempt, const std::optional<std::string>& devId) {
  // The cache is asked before the lock is taken, and before the record query starts, since a
  // record cached by this run would make a new device look known. If the home already holds "d1"
  // and the answer names "d1", known is true and a later failure leaves the device alone.
  const bool known = devId && !devId->empty() && VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(*devId);
  std::lock_guard lock(state.mutex);
  // A newer run owns the fields by now; writing here would give it the device of the old one.
  if (state.attempt != attempt) return;
  state.deviceId = devId;
  state.deviceIsNew = devId && !devId->empty() && !known;
}

// Still the running pairing?
bool beaconActivateLive(BeaconActivateState& state, uint64_t attempt) {
  // The answer can be out of date as soon as the lock is released. It is enough for choosing a
  // path, but finishing a run still goes through beaconActivateEnd and tests what that returns.
  std::lock_guard lock(state.mutex);
  return state.activating && state.attempt == attempt;
}

// Ends the running pairing and hands back its result; empty when it already ended (a stop came first).
VanyxBActivateResult beaconActivateEnd(BeaconActivateState& state, uint64_t attempt) {
  std::lock_guard lock(state.mutex);
  // The check and the clearing share one lock, so of two racing callers the first gets the result
  // and the second gets an empty one. A caller that gets an empty one must return without sending
  // events or removing a device.
  if (!state.activating || state.attempt != attempt) return {};
  state.activating = false;
  state.sendBeaconKeyBlock = nullptr;
  return std::exchange(state.result, nullptr);
}

void beaconActivateQueryDevice(const std::shared_ptr<VanyxBLEAdvModel>& model,
                               const std::shared_ptr<BeaconActivateState>& state, uint64_t attempt, const Value& answer,
                               int64_t homeId);

// The answer of a cloud activation whose run was stopped while it was in flight: a device it registered,
// and that the home did not hold before, is taken back. Nothing is sent once the run's session has ended.
void beaconActivateLateRegistration(BeaconActivateState& state, uint64_t attempt, uint64_t session, bool ok,
                                    const Value& answer, const std::string& mac) {
  std::shared_ptr<VanyxSignOutHold> hold;  // released once the take-back (with its own hold) is under way
  {
    std::lock_guard lock(state.mutex);
    // Matches only a run that the app stopped before a device id was known. Runs that ended in
    // another way never set this number, so their late answers stop here.
    if (state.stoppedInCloudAttempt != attempt) return;
    // Cleared so that the same answer cannot be handled twice.
    state.stoppedInCloudAttempt = 0;
    hold = std::move(state.stoppedInCloudHold);
  }
  if (vanyxsdk_sessionEnded(session)) return;  // nothing reaches the cloud for a signed-out user
  // A failed activation, or an answer without a device id, registered nothing that could be named
  // for removal.
  if (!ok || !answer.is_object() || !answer.contains("devId") || answer["devId"].is_null()) return;
  const std::string devId = vanyxsdk_toString(answer["devId"]);
  // A device already in the cache belonged to the home before this run, for its record is queried
  // only by a run that is still live. It stays.
  if (devId.empty() || VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return;
  VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] stopped activation registered devId:{} macId:{}: removed",
             devId, mac);
  // Called directly rather than through removeDeviceIfActivateBeaconFailed, because a run stopped
  // this early never recorded a device id or the new-device mark in its state.
  beaconActivateRemove(devId, mac);
}

void beaconActivateSendKey(const std::shared_ptr<VanyxBLEAdvModel>& model,
                           const std::shared_ptr<BeaconActivateState>& state, uint64_t attempt,
                           const std::optional<std::string>& beaconKey, const std::string& deviceId,
                           std::function<void(bool, const std::optional<VanyxError>&)> result) {
  // Refused before the caller's block is involved; the error goes through `result` like any other
  // key failure, so the run ends in one place.
  if (!beaconKey || beaconKey->empty() || deviceId.empty()) {
    auto error = vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::string("Input paramters are invalid"));
    VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] failed to send beacon key, devId:{} macId:{} error:{}",
               deviceId, beaconActivateText(model->mac), error.message);
    result(false, error);
    return;
  }
  VanyxBSendBeaconKeyBlock send;
  {
    // The block is copied under the lock and called after it is released, because it may answer at
    // once and the answer locks the same mutex. After a stop, or with a newer run, there is no
    // block for this attempt and the copy stays empty.
    std::lock_guard lock(state->mutex);
    if (state->attempt == attempt) send = state->sendBeaconKeyBlock;
  }
  if (!send) {
    auto error = vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::string("Send beaconkey error"));
    VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] failed to send beacon key, devId:{} macId:{} error:{}",
               deviceId, beaconActivateText(model->mac), error.message);
    result(false, error);
    return;
  }
  // The operation must call one callback; a second call of either is dropped.
  auto once = std::make_shared<std::once_flag>();
  // Both callbacks share this one function and the once flag, and keep them alive until the
  // operation drops the callbacks.
  auto shared = std::make_shared<decltype(result)>(std::move(result));
  const std::string mac = beaconActivateText(model->mac);
  // Log lines get this redacted form; the key itself goes only to the block.
  const std::string keyForLog = vanyxsdk_redactSecret(*beaconKey);
  send(
      *beaconKey, deviceId,
      [once, shared, deviceId, mac, keyForLog] {
        // Success and failure use the same flag, so a success followed by a failure reports the
        // success alone.
        std::call_once(*once, [&] {
          VANYX_LOGI(kVanyxSmartBeaconKitLogModule,
                     "[VanyxBeacon][Activate] did finished sendinig beaconkey, devId:{} macId:{} beaconKey:{}", deviceId,
                     mac, keyForLog);
          (*shared)(true, std::nullopt);
        });
      },
      [once, shared, deviceId, mac, keyForLog](const VanyxError& error) {
        std::call_once(*once, [&] {
          VANYX_LOGE(kVanyxSmartBeaconKitLogModule,
                     "[VanyxBeacon][Activate] failed to send beacon key, devId:{} macId:{} beaconKey:{} error:{}",
                     deviceId, mac, keyForLog, error.message);
          (*shared)(false, error);
        });
      });
}

// Every outcome of the record query comes here: stopped meanwhile, failed, finished without a key,
// or ready for the key. The stopped case is tested first because the stop has already answered the
// caller.
void beaconActivateAfterQuery(const std::shared_ptr<VanyxBLEAdvModel>& model,
                              const std::shared_ptr<BeaconActivateState>& state, uint64_t attempt, const Value& answer,
                              int64_t homeId, bool ok, bool needKey, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                              const std::optional<VanyxError>& error) {
  const std::string mac = beaconActivateText(model->mac);
  const std::string devId = vanyxsdk_toString(answer.value("devId", Value("")));
  if (!beaconActivateLive(*state, attempt)) {
    VANYX_LOGI(kVanyxSmartBeaconKitLogModule,
               "[VanyxBeacon][Activate] Activation stopped, failed to send beacon key, devId:{} macId:{} homeId:{}",
               devId, mac, homeId);
    // The late query may have put the record into the cache after the device was taken back. It is
    // dropped if this state took that same id back or the session is over; a device the home held
    // before the run matches neither while the session lasts, so it stays cached.
    bool takenBack = false;
    {
      std::lock_guard lock(state->mutex);
      takenBack = device && ((state->takenBackId && *state->takenBackId == device->devId()) ||
                             vanyxsdk_sessionEnded(state->session));
    }
    if (takenBack) VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(device->devId());
    return;
  }
  if (!ok || !device) {
    // Ending comes before the removal and the event: if a stop got in since the live check, the
    // result is empty and the stop has done both already.
    auto result = beaconActivateEnd(*state, attempt);
    if (!result) return;
    // Must precede the call of `result`. The caller may start a new pairing from it, which resets
    // the device id that the removal reads.
    removeDeviceIfActivateBeaconFailed(model);
    VanyxBeaconActivateFailed(model->uuid, std::nullopt, kVanyxBActivateStepDeviceInfo);
    result(false, nullptr, error ? *error : vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::string("no device")));
    return;
  }
  // With no key to send, the activation is complete once the record has arrived.
  if (!needKey) {
    auto result = beaconActivateEnd(*state, attempt);
    if (!result) return;
    VanyxBeaconActivateSuccess(model->uuid, device->productId());
    result(true, device, std::nullopt);
    return;
  }
  // Stays empty when the answer has no key or a null one; beaconActivateSendKey then refuses it
  // and the run fails at the key step.
  std::optional<std::string> beaconKey;
  if (answer.contains("beaconKey") && !answer["beaconKey"].is_null()) beaconKey = vanyxsdk_toString(answer["beaconKey"]);
  beaconActivateSendKey(model, state, attempt, beaconKey, device->devId(),
                        [model, state, attempt, device, homeId](bool sent, const std::optional<VanyxError>& keyError) {
                          const std::string mac = beaconActivateText(model->mac);
                          // A stop during the key transfer has already answered and dealt with the
                          // device, so this answer is only logged.
                          if (!beaconActivateLive(*state, attempt)) {
                            VANYX_LOGI(kVanyxSmartBeaconKitLogModule,
                                       "[VanyxBeacon][Activate] Activation stopped, devId:{} macId:{} homeId:{}",
                                       device->devId(), mac, homeId);
                            return;
                          }
                          // A stop can still come between the live check and the end, which is why
                          // the result is tested again in both branches.
                          if (sent) {
                            auto result = beaconActivateEnd(*state, attempt);
                            if (!result) return;
                            VanyxBeaconActivateSuccess(model->uuid, device->productId());
                            VANYX_LOGI(kVanyxSmartBeaconKitLogModule,
                                       "[VanyxBeacon][Activate] did finished send beacon key, devId:{} macId:{} homeId:{}",
                                       device->devId(), mac, homeId);
                            result(true, device, std::nullopt);
                            return;
                          }
                          auto result = beaconActivateEnd(*state, attempt);
                          if (!result) return;
                          // The cloud has registered the device by now, so a failed key transfer
                          // takes it back if this run added it. As above, this comes before the
                          // caller hears of the failure.
                          removeDeviceIfActivateBeaconFailed(model);
                          VanyxBeaconActivateFailed(model->uuid, std::nullopt, kVanyxBActivateStepKey);
                          const VanyxError error =
                              keyError ? *keyError : vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::string("Send beaconkey error"));
                          VANYX_LOGE(kVanyxSmartBeaconKitLogModule,
                                     "[VanyxBeacon][Activate] did failed to send beacon key, devId:{} macId:{} homeId:{} error:{}",
                                     device->devId(), mac, homeId, error.message);
                          result(false, nullptr, error);
                        });
}

void beaconActivateQueryDevice(const std::shared_ptr<VanyxBLEAdvModel>& model,
                               const std::shared_ptr<BeaconActivateState>& state, uint64_t attempt, const Value& answer,
                               int64_t homeId) {
  const std::string mac = beaconActivateText(model->mac);
  std::optional<std::string> devId;
  // A missing or null id stays empty here instead of turning into text.
  if (answer.contains("devId") && !answer["devId"].is_null()) devId = vanyxsdk_toString(answer["devId"]);
  // Has to run before the query, which may cache the record and so hide that the device is new.
  // From here on a stop knows the device id and can take the device back itself.
  beaconActivateNoteDevice(*state, attempt, devId);
  VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] start syncing device info, devId:{} macId:{} homeId:{}",
             beaconActivateText(devId), mac, homeId);
  VanyxBeaconCloudRequest::queryDeviceInfo(
      devId, homeId,
      [model, state, attempt, answer, homeId, devId, mac](bool ok, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                          const std::optional<VanyxError>& error) {
        // Sends each failure through beaconActivateAfterQuery with ok false, so the stop check,
        // the removal and the event are shared. It captures by reference and is used only within
        // this callback.
        auto fail = [&](const VanyxError& e) {
          VANYX_LOGI(kVanyxSmartBeaconKitLogModule,
                     "[VanyxBeacon][Activate] Failed to sync device info, devId:{} macId:{} homeId:{} error:{}",
                     beaconActivateText(devId), mac, homeId, e.message);
          beaconActivateAfterQuery(model, state, attempt, answer, homeId, false, false, nullptr, e);
        };
        if (!ok) {
          fail(error ? *error : vanyxbErrorWithCode(kVanyxBActivateStepDeviceInfo, std::nullopt));
          return;
        }
        // A null device gives null metadata and then no beacon data, which ends as a protocol
        // version error rather than a crash.
        auto meta = device ? getMetaObject(*device) : nullptr;
        const auto& data = meta ? meta->beaconData() : nullptr;
        // Only the texts "00" and "01" pass. "02", a version that is not a string, or a record
        // without beacon data fails with code 4.
        const bool accepted = data && data->pv().is_string() &&
                              (data->pv().get<std::string>() == "00" || data->pv().get<std::string>() == "01");
        if (!accepted) {
          fail(vanyxbErrorWithCode(4, std::string("protocol_version error")));
          return;
        }
        // The key is needed only by a two-way device that is not shared: two-way and unshared
        // gives YES, two-way but shared gives NO, one-way gives NO.
        const bool needKey = data->isTwoWayCommunication() && !isSharedDevice(*model);
        VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] devId:{} macId:{} homeId:{} needSendBeaconKey:{}",
                   beaconActivateText(devId), mac, homeId, needKey ? "YES" : "NO");
        beaconActivateAfterQuery(model, state, attempt, answer, homeId, true, needKey, device, std::nullopt);
      });
}

}  // namespace

void activateDevice(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId, VanyxBSendBeaconKeyBlock sendKey,
                    VanyxBActivateResult result) {
  // Answered at once, since without a model there is nowhere to keep a run's state.
  if (!model) {
    if (result) result(false, nullptr, vanyxbErrorWithCode(1, vanyxbFormatMessage("invalid input parameter:advModel:%@")));
    return;
  }
  auto state = beaconActivateState(*model);
  const std::string mac = beaconActivateText(model->mac);
  uint64_t attempt = 0;
  uint64_t session = 0;
  {
    // A unique_lock, so that the busy branch can release it before logging and calling back.
    std::unique_lock lock(state->mutex);
    if (state->activating) {
      const auto devId = state->deviceId;
      lock.unlock();
      VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] device is activating, devId:{} macId:{} homeId:{}",
                 beaconActivateText(devId), mac, homeId);
      // The running pairing goes on; this call is answered at once rather than never.
      if (result) result(false, nullptr, vanyxbErrorWithCode(kVanyxBActivateBusyCode, std::string(kVanyxBActivateBusyMessage)));
      return;
    }
    state->sendBeaconKeyBlock = std::move(sendKey);
    // The empty function stands in for a missing result because beaconActivateEnd reports "already
    // ended" by an empty one. Without it, a run started with no result would look ended at each
    // step, and its events and removals would be skipped.
    state->result = result ? std::move(result) : [](bool, const std::shared_ptr<VanyxSmartDeviceModel>&,
                                                    const std::optional<VanyxError>&) {};
    state->activating = true;
    // Makes callbacks of earlier runs stale: if run 1 is stopped and run 2 starts, a late answer
    // carrying 1 meets a state holding 2 and fails the live check.
    attempt = ++state->attempt;
    // A new run starts without the device of the last one: a stop or failure of this run removes only what
    // this run registered.
    state->deviceId.reset();
    state->deviceIsNew = false;
    state->takenBackId.reset();
    state->session = vanyxsdk_sessionNumber();
    // Copied for the callback, because a newer run may overwrite the state's session before this
    // run's answer arrives.
    session = state->session;
  }
  // Sent before the request is made, so the token is stored before any ending event of this run
  // can ask for it.
  VanyxBeaconActivateStart(model->uuid);
  VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] start activate device, macId:{} homeId:{}", mac, homeId);
  auto request = VanyxBeaconCloudRequest::activateBeacon(
      model, homeId,
      [model, state, attempt, session, homeId, mac](bool ok, const Value& answer, const std::optional<VanyxError>& error) {
        // The run was stopped while the cloud was working. The answer may still name a device that
        // was registered, so it is passed on to be taken back if need be.
        if (!beaconActivateLive(*state, attempt)) {
          VANYX_LOGI(kVanyxSmartBeaconKitLogModule,
                     "[VanyxBeacon][Activate] Activation stopped, failed to sync device info, devId:{} macId:{} homeId:{}",
                     beaconActivateText(activatingDeviceId(*model)), mac, homeId);
          beaconActivateLateRegistration(*state, attempt, session, ok, answer, mac);
          return;
        }
        // No device id has been noted at this point, so unlike the later failures this one has
        // nothing to remove.
        if (!ok) {
          auto result = beaconActivateEnd(*state, attempt);
          if (!result) return;
          VanyxBeaconActivateFailed(model->uuid, std::nullopt, kVanyxBActivateStepCloud);
          result(false, nullptr, error ? *error : vanyxbErrorWithCode(2, std::nullopt));
          return;
        }
        beaconActivateQueryDevice(model, state, attempt, answer, homeId);
      });
  // The lock is not held during the call above, since its callback locks the same mutex and may
  // run before the call returns. By now a newer run may have started, and its request must not be
  // replaced by this one.
  std::lock_guard lock(state->mutex);
  if (state->attempt == attempt) state->request = std::move(request);
}

void stopActivatingWithBlock(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxBStopActivatingBlock& block) {
  beaconActivateStop(model, block, false);
}

void endActivatingAtSessionEnd(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxBStopActivatingBlock& block) {
  beaconActivateStop(model, block, true);
}

namespace {

// A stop by the app takes back what the run registered; the session end sends nothing more for the
// signed-out user (its cloud activation is cancelled, nothing is removed).
void beaconActivateStop(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxBStopActivatingBlock& block,
                        bool sessionEnded) {
  if (!model) return;
  auto state = beaconActivateStateIfAny(*model);
  // No state, or no running pairing below, means a silent return: the block is called only when
  // something was stopped.
  if (!state) return;
  std::optional<std::string> devId;
  std::shared_ptr<VanyxSmartRequest> request;
  VanyxBActivateResult result;
  {
    std::lock_guard lock(state->mutex);
    if (!state->activating) return;
    state->activating = false;
    state->sendBeaconKeyBlock = nullptr;
    devId = state->deviceId;
    request = state->request;
    // Taking the result here makes this call the one that answers; a callback arriving later finds
    // the run ended.
    result = std::exchange(state->result, nullptr);
    if (sessionEnded) {
      // Clears the mark so that a later removal call finds nothing to take back.
      state->deviceIsNew = false;
    } else if (!devId) {
      // The cloud activation has not answered: it may register the device yet, so its answer is still
      // read (and a device it registered removed) instead of being cancelled.
      state->stoppedInCloudAttempt = state->attempt;
      state->stoppedInCloudHold = vanyxsdk_holdSignOut();
      // Drops only the local pointer, so the cancel below is skipped and the request runs on to
      // its answer.
      request.reset();
    }
  }
  VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][Activate] stop activating device, devId:{} macId:{}",
             beaconActivateText(devId), beaconActivateText(model->mac));
  std::optional<std::string> productId;
  // The product id comes from the cached record, so a stop before the record query has filled the
  // cache reports none.
  if (devId) {
    if (auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(*devId)) productId = cached->productId();
  }
  VanyxBeaconActivateFailed(model->uuid, productId, kVanyxBActivateStepCancel);
  VanyxBeaconActivateCancel(model->uuid, productId);
  // In practice this matters at session end, when the activation may still be in flight; an app
  // stop keeps the request only once the device id is known, that is after the answer.
  if (request) request->cancel();
  if (block) block(devId, model->mac);
  // Comes before `result`, whose receiver may start a new pairing and thereby reset the device id
  // this call needs.
  if (!sessionEnded) removeDeviceIfActivateBeaconFailed(model);
  if (result) result(false, nullptr, BLEError::vanyxsdk_BLEErrorWithErrorCode(100, "VANYX_BLE_CONFIG_CANCEL"));
}

}  // namespace

void removeDeviceIfActivateBeaconFailed(const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (!model) return;
  auto state = beaconActivateStateIfAny(*model);
  if (!state) return;
  std::optional<std::string> devId;
  {
    std::lock_guard lock(state->mutex);
    // An id is taken only for a device this run added. For a re-paired device the mark is false,
    // the id stays empty and nothing is removed.
    if (state->deviceIsNew) devId = state->deviceId;
    // Cleared under the same lock as the read, so a second call, for instance from a stop and a
    // failure close together, removes nothing more.
    state->deviceIsNew = false;
    // Noted before the removal starts, so a record query that finishes late can recognise the id
    // and drop it from the cache.
    if (devId) state->takenBackId = devId;
  }
  if (!devId || devId->empty()) return;
  beaconActivateRemove(*devId, beaconActivateText(model->mac));
}

bool isActivating(const VanyxBLEAdvModel& model) {
  auto state = beaconActivateStateIfAny(model);
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->activating;
}

// The id outlives its run: it stays readable after success, failure or stop until the next start
// resets it, and is empty before the cloud has answered.
std::optional<std::string> activatingDeviceId(const VanyxBLEAdvModel& model) {
  auto state = beaconActivateStateIfAny(model);
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return state->deviceId;
}

}  // namespace vanyx
