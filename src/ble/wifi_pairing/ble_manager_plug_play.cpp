/*
 * Runs the BLE half of plug-and-play pairing as a chain of asynchronous steps: connect, query the
 * device, register it with the cloud, send it the cloud's answer, then fetch its record into the
 * cache. The caller's two blocks travel down the chain in wrappers, and the first outcome empties
 * both. The current attempt sits in bleStage_, through which session end and sign-out can fail it
 * early, so later steps test it before going on. Home id, analytics record and request object
 * belong to the shared manager. The Zigbee operations hand over to the device's own pairing
 * manager.
 */
#include "ble/wifi_pairing/ble_manager_plug_play.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/core/log_event_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "ble/core/active_protocols.h"
#include "ble/session/pairing/base_new_active.h"
#include "ble/wifi_pairing/plug_play_active_post.h"
#include "cloud_api/smart_request.h"
#include "device/paired_device_take_back.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/redact.h"
#include "foundation/value_convert.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

constexpr const char* kPlugPlayLogTag = "[VanyxSmartBLEManager+PlugPlay log]";
constexpr const char* kPlugPlayNotScanned = "bluetooth device object is not scaned\uFF0Cplease scan again";
constexpr double kPlugPlayQueryTimeout = 10;
constexpr int kPlugPlayAnswerIndent = 2;
// Used for an empty token and also when no scanned device matches the advertisement; the two cases
// share the code and differ in their message.
constexpr int32_t kPlugPlayTokenInvalid = 130;
constexpr int32_t kPlugPlayActiveRequestFailed = 132;
constexpr int32_t kPlugPlaySyncFailed = 115;
// A transfer error with this code is passed to the caller unchanged by activationAnswered, where
// most other codes are replaced.
constexpr int64_t kPlugPlayPacketUnknown = 301;
constexpr const char* kPlugPlayRetryKey = "plugPlayConnectRetry";
constexpr double kPlugPlayRetrySeconds = 0.2;

// Queues the block even when the caller is already on the main thread, so a failure runs after the
// current step has returned and cannot re-enter it. An empty block is dropped here, which lets
// callers pass theirs on untested.
void plugPlayOnMain(VanyxFailureError failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure), error = std::move(error)] { failure(error); });
}

// Gives an empty string both for an answer that is not an object and for an absent key, so callers
// test a cloud field with empty() alone and need no separate check of the answer's shape.
std::string plugPlayText(const Value& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  return vanyxsdk_toString(object[key]);
}

VanyxSmartBLEManager& plugPlayManager() { return VanyxSmartBLEManager::sharedInstance(); }

}  // namespace

VanyxSmartBLEManagerPlugPlay& VanyxSmartBLEManagerPlugPlay::sharedInstance() { return *shared(); }

// The static's initializer runs once even if several threads make the first call, so the two
// session actions are registered once. The object must be owned by a shared_ptr because the steps
// use weak_from_this(), and it is made with new because make_shared cannot reach the private
// constructor.
std::shared_ptr<VanyxSmartBLEManagerPlugPlay> VanyxSmartBLEManagerPlugPlay::shared() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartBLEManagerPlugPlay>> instance([] {
    std::shared_ptr<VanyxSmartBLEManagerPlugPlay> made(new VanyxSmartBLEManagerPlugPlay());
    // Never destroyed: its action stays for the process.
    VanyxSmartBLEManagerPlugPlay* raw = made.get();
    vanyxsdk_addSessionEndAction([raw] {
      if (mainQueue()->isCurrent()) {
        raw->endStagesAtSessionEnd();
      } else {
        // Queued from elsewhere, it still runs before sign-out's answer, which is queued after it.
        mainQueue()->async([raw] { raw->endStagesAtSessionEnd(); });
      }
    });
    vanyxsdk_addSessionClosingAction([raw] { vanyxsdk_closeOnMain([raw] { raw->endStagesAtSignOut(); }); });
    return made;
  }());
  return instance.get();
}

// Asked by a step before it does something that cannot be undone quietly, such as registering the
// device or filing its record. With no stage there is nothing to abandon and the answer is false.
// The caller simply returns on true, as the blocks were already taken and answered by whatever
// ended the stage.
bool VanyxSmartBLEManagerPlugPlay::bleStageAbandoned() const {
  if (!bleStage_) return false;
  std::lock_guard lock(bleStage_->mutex);
  return bleStage_->endedBySignOut || vanyxsdk_sessionEnded(bleStage_->session);
}

// Settles what the cloud registered against a sign-out that may have come first. If the stage
// still runs, the new device id is remembered so that a later sign-out can take it back, and false
// lets the caller continue. If sign-out ended the stage, true tells the caller to stop, and this
// method itself starts the take-back.
bool VanyxSmartBLEManagerPlugPlay::bleStageActivationAnswered(const std::string& devId) {
  auto stage = bleStage_;
  if (!stage) return false;
  // A device the home held before the stage (an active device paired again) is never the stage's.
  const bool isNew = !devId.empty() && !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  std::shared_ptr<VanyxSignOutHold> hold;  // released once the take-back (with its own hold) is under way
  {
    std::lock_guard lock(stage->mutex);
    // Cleared for success, refusal and failed call alike; from here a sign-out has no answer to
    // wait for and relies on registeredDevId instead.
    stage->activating = false;
    if (!stage->endedBySignOut) {
      // Left empty for a device the home already had: if this id were stored, signing out during
      // the stage would remove a device that was paired earlier.
      if (isNew) stage->registeredDevId = devId;
      return false;
    }
    // Moved into the local so that the stage no longer keeps sign-out waiting, while the hold
    // itself lasts until this function returns, after the take-back below has been started.
    hold = std::move(stage->signOutHold);
  }
  if (isNew && !vanyxsdk_sessionEnded(stage->session)) vanyxsdk_takeBackPairedDevice(devId, "plug-and-play");
  return true;
}

// Marks the stage and collects its device before calling endStagesAtSessionEnd, which empties the
// blocks. The order matters: a stage counts as under way while its failure block is still held, so
// emptying first would make it look finished and its registered device would stay behind.
void VanyxSmartBLEManagerPlugPlay::endStagesAtSignOut() {
  if (auto stage = bleStage_) {
    std::string registered;
    {
      // The lock must be released before endStagesAtSessionEnd below, because take() locks the
      // same non-recursive mutex.
      std::lock_guard lock(stage->mutex);
      const bool underWay = stage->failure != nullptr;
      if (underWay && !vanyxsdk_sessionEnded(stage->session)) {
        stage->endedBySignOut = true;
        // The exchange empties the stored id, so a second closing cannot take the same device back
        // again.
        registered = std::exchange(stage->registeredDevId, std::string());
        // The cloud has not answered yet, so there is no id to take back. Holding sign-out keeps
        // it waiting until bleStageActivationAnswered learns the id and moves the hold out.
        if (stage->activating) stage->signOutHold = vanyxsdk_holdSignOut();
      }
    }
    if (!registered.empty()) vanyxsdk_takeBackPairedDevice(registered, "plug-and-play");
  }
  endStagesAtSessionEnd();
}

// Can be called again without answering a caller twice: take() returns empty blocks the second
// time. It also discards the success block, so a late result from a step still in flight finds
// nothing to call.
void VanyxSmartBLEManagerPlugPlay::endStagesAtSessionEnd() {
  const VanyxError error = vanyxsdk_signedOutError();
  if (bleStage_) {
    if (auto failure = bleStage_->take().second) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} BLE stage ended by the session end", kPlugPlayLogTag);
      plugPlayOnMain(failure, error);
    }
  }
  // A non-empty devId_ is the mark of a Wi-Fi stage that is still listening.
  if (!devId_.empty()) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} Wi-Fi stage ended by the session end", kPlugPlayLogTag);
    wifiStageFailed(error, "");
  }
}

// ---- shared helpers ----

bool VanyxSmartBLEManagerPlugPlay::isBLEConnecteWithDeviceInfo(const VanyxBLEDevicePtr& device) {
  if (!device) return false;
  // Link and state are read from one copy of the fields. Both must agree: a connected peripheral
  // whose device state has not reached connected still counts as not connected.
  const auto fields = device->fields();
  return fields.peripheral && fields.peripheral->isConnected() && fields.state == VanyxBLEDeviceStateConnected;
}

VanyxError VanyxSmartBLEManagerPlugPlay::errorWithBLEConnected(bool connected, const VanyxError& error) {
  return BLEError::errorUpdateUserInfo(Value{{"isBLEConnected", connected}}, error);
}

// Must come before the other log calls of an attempt. It sets the start time, without which
// logEventStep stays silent, and fills the manager's shared record with the fields that later
// calls leave as they are.
void VanyxSmartBLEManagerPlugPlay::beginLogEvent(std::string_view type, const std::string& productId,
                                                 const std::string& uuid) {
  freeDate_ = Clock::wallSecondsSince1970();
  auto record = plugPlayManager().logEventService();
  record->event = std::string(kVanyxBLEPlugPlayEventId);
  record->type = std::string(type);
  record->pid = productId;
  record->uuid = uuid;
}

void VanyxSmartBLEManagerPlugPlay::logEventStep(std::string_view step, const std::optional<VanyxError>& error) {
  // With no error there is no failed step to report, and a zero start time means that no attempt
  // was begun.
  if (!error || freeDate_ == 0) return;
  auto record = plugPlayManager().logEventService();
  record->freeDate = freeDate_;
  record->errorMsg = error->failureReason();
  record->step = std::string(step);
  record->isSuccess = false;
  record->logEvent();
}

void VanyxSmartBLEManagerPlugPlay::logEventSuccess() {
  auto record = plugPlayManager().logEventService();
  record->freeDate = freeDate_;
  record->isSuccess = true;
  record->logEvent();
}

// ---- BLE stage ----

void VanyxSmartBLEManagerPlugPlay::activatorDualDeviceWithBleChannel(const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                                     int64_t homeId, const std::string& token,
                                                                     VanyxPlugPlayModelSuccess success,
                                                                     VanyxFailureError failure) {
  // The work is queued even from the main thread, so neither block can run before this call has
  // returned to its caller.
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, advModel, homeId, token, success, failure] {
    auto self = weak.lock();
    if (!self) return;
    // The stage's blocks are held here so that the session end can answer them; each runs at most once.
    auto stage = std::make_shared<BleStage>();
    stage->success = success;
    stage->failure = failure;
    stage->session = vanyxsdk_sessionNumber();
    self->bleStage_ = stage;
    // The wrappers capture this stage rather than reading bleStage_, so a late result goes to the
    // attempt it belongs to. Since take() removes both blocks together, a success after a failure,
    // or the reverse, calls nothing.
    self->startBleStage(
        advModel, homeId, token,
        [stage](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
          if (auto done = stage->take().first) done(model);
        },
        [stage](const VanyxError& error) {
          if (auto failed = stage->take().second) failed(error);
        });
  });
}

// Checks what can be checked before any radio or cloud work. The device is looked up before the
// token is tested so that the token error can still say whether the device is connected. With both
// an empty token and an unknown device, the token error wins.
void VanyxSmartBLEManagerPlugPlay::startBleStage(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                                 const std::string& token, VanyxPlugPlayModelSuccess success,
                                                 VanyxFailureError failure) {
  plugPlayManager().setHomeId(homeId);
  // A missing advertisement or uuid becomes an empty string, which skips the lookup and ends in
  // the not-scanned error below.
  const std::string uuid = advModel && advModel->uuid ? *advModel->uuid : std::string();
  beginLogEvent("ble_config_ble_plugplay", advModel && advModel->productId ? *advModel->productId : std::string(),
                uuid);
  auto device = uuid.empty() ? nullptr : VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (token.empty()) {
    const auto error = errorWithBLEConnected(isBLEConnecteWithDeviceInfo(device),
                                             BLEError::vanyxsdk_BLEErrorWithErrorCode(kPlugPlayTokenInvalid, "token invalid"));
    logEventStep("ble_pp_check", error);
    plugPlayOnMain(failure, error);
    return;
  }
  if (!device) {
    const auto error =
        errorWithBLEConnected(false, BLEError::vanyxsdk_BLEErrorWithErrorCode(kPlugPlayTokenInvalid, kPlugPlayNotScanned));
    logEventStep("ble_pp_check", error);
    plugPlayOnMain(failure, error);
    return;
  }
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  connectToDevice(
      device,
      [weak, device, homeId, token, success, failure] {
        if (auto self = weak.lock()) self->queryDeviceInfo(device, homeId, token, success, failure);
      },
      [weak, device, failure](const VanyxError& connectError) {
        auto self = weak.lock();
        if (!self) return;
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} connect device failure, {}", kPlugPlayLogTag, connectError.message);
        const auto error = errorWithBLEConnected(isBLEConnecteWithDeviceInfo(device), connectError);
        self->logEventStep("ble_connect", error);
        plugPlayOnMain(failure, error);
      });
}

// Calls success directly, without queuing, when the device is already connected. Otherwise it
// makes room among the connected devices if needed and leaves the connection to the device's
// pairing manager.
void VanyxSmartBLEManagerPlugPlay::connectToDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                   VanyxFailureError failure) {
  if (device->state() == VanyxBLEDeviceStateConnected) {
    if (success) success();
    return;
  }
  if (VanyxBLEStatusHandler::sharedInstance().handleConnectedDevices(device->uuid())) {
    // An older session is being let go to make room: each round frees one, so the retry converges.
    std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
    // The delay runs on the global queue and then hops back to the main thread, where the whole
    // check starts again. The state is therefore read afresh after 0.2 seconds, and a device
    // connected in the meantime succeeds at once.
    delayed_.perform(kPlugPlayRetryKey, secondsToDuration(kPlugPlayRetrySeconds), globalQueue(),
                     [weak, device, success, failure] {
                       auto self = weak.lock();
                       if (!self) return;
                       vanyxsdk_dispatch_async_on_main_thread([self, device, success, failure] {
                         self->connectToDevice(device, success, failure);
                       });
                     });
    return;
  }
  auto manager = device->activeManager();
  if (!manager) {
    plugPlayOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  // Set before the pairing starts, so that the delegate is already in place for whatever the
  // pairing manager asks of it.
  manager->setHandlerDelegate(VanyxSmartBLEManager::shared());
  // The value that comes with success is dropped, because the chain needs to know just that the
  // connection stands.
  manager->startPreActiveWithDevice(
      device, [success](const Value&) { if (success) success(); }, [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

// Asks the device for its details, which shape the activation request and the packet size used
// later. Without a configuration protocol no command can be sent, so that case fails at once and
// reports the device as not connected.
void VanyxSmartBLEManagerPlugPlay::queryDeviceInfo(const VanyxBLEDevicePtr& device, int64_t homeId,
                                                   const std::string& token, VanyxPlugPlayModelSuccess success,
                                                   VanyxFailureError failure) {
  auto config = device->configManager();
  if (!config) {
    const auto error = errorWithBLEConnected(false, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    logEventStep("ble_pp_get_devinfo", error);
    plugPlayOnMain(failure, error);
    return;
  }
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  config->publishCommandWithDeviceInfo(
      device, kVanyxBLEPlugPlayQueryInfoType, Bytes{0x00}, kPlugPlayQueryTimeout,
      [weak, device, homeId, token, success, failure](const Bytes& reply) {
        auto self = weak.lock();
        if (!self) return;
        // The interpreter takes hex text, not raw bytes. Its result is passed on as an optional:
        // when there is none, activationAnswered falls back to its default packet size.
        const auto info = VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(vanyxsdk_hexString(reply));
        self->activeDevice(device, homeId, token, info, success, failure);
      },
      [weak, device, failure](const VanyxError& sendError) {
        auto self = weak.lock();
        if (!self) return;
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} publish query info command failure, {}", kPlugPlayLogTag,
                   sendError.message);
        // The connected flag is read before the disconnect below, so the error tells how the link
        // stood when the command failed.
        const auto error = errorWithBLEConnected(isBLEConnecteWithDeviceInfo(device), sendError);
        self->logEventStep("ble_pp_get_devinfo", error);
        plugPlayOnMain(failure, error);
        plugPlayManager().disconnectWithDeviceInfo(device, nullptr, nullptr);
      });
}

void VanyxSmartBLEManagerPlugPlay::activeDevice(const VanyxBLEDevicePtr& device, int64_t homeId,
                                                const std::string& token,
                                                const std::optional<VanyxBLEPlugPlayDevInfo>& info,
                                                VanyxPlugPlayModelSuccess success, VanyxFailureError failure) {
  if (bleStageAbandoned()) return;  // answered at the session end; nothing is activated for the signed-out user
  const Value post = vanyxPlugPlayActivePostParam(device, info, token);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} active post {}", kPlugPlayLogTag, vanyxsdk_redacted(post).dump());
  // Set before the request leaves, so that a sign-out from this moment on sees an open activation
  // and waits for its answer. Both answer blocks clear it through bleStageActivationAnswered.
  if (auto stage = bleStage_) {
    std::lock_guard lock(stage->mutex);
    stage->activating = true;
  }
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  plugPlayManager().request()->requestWithApiName(
      kVanyxPlugPlayActiveApi, post, kVanyxPlugPlayActiveApiVersion,
      [weak, device, homeId, info, success, failure](const Value& answer) {
        auto self = weak.lock();
        if (!self) return;
        // A refusal comes through the success block with an errorCode field. It registered
        // nothing, so an empty id is handed on and no take-back can follow.
        const bool refused = !plugPlayText(answer, "errorCode").empty();
        if (self->bleStageActivationAnswered(refused ? std::string() : plugPlayText(answer, "devId"))) return;
        self->activationAnswered(device, homeId, answer, info, success, failure);
      },
      [weak, device, failure](const VanyxError& cloudError) {
        auto self = weak.lock();
        // This call comes before the error is built because it must clear the activating mark in
        // any case. When it returns true, sign-out has already answered the caller.
        if (!self || self->bleStageActivationAnswered(std::string())) return;
        // The caller gets code 132 with the cloud's reason as text; the cloud error's own code is
        // not carried over.
        const auto error = errorWithBLEConnected(
            isBLEConnecteWithDeviceInfo(device),
            BLEError::vanyxsdk_BLEErrorWithErrorCode(kPlugPlayActiveRequestFailed, cloudError.failureReason()));
        self->logEventStep("ble_pp_active", error);
        plugPlayOnMain(failure, error);
        plugPlayManager().disconnectWithDeviceInfo(device, nullptr, nullptr);
      });
}

// Stores the new keys, then takes one of two roads. A device that was already active needs no
// message and goes straight to the fetch. Any other device is first sent the whole answer, and its
// session key changes after that transfer succeeds.
void VanyxSmartBLEManagerPlugPlay::activationAnswered(const VanyxBLEDevicePtr& device, int64_t homeId,
                                                      const Value& answer,
                                                      const std::optional<VanyxBLEPlugPlayDevInfo>& info,
                                                      VanyxPlugPlayModelSuccess success, VanyxFailureError failure) {
  // The answer carries the device's keys: only its redacted form is logged.
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} active answer {}", kPlugPlayLogTag, vanyxsdk_redacted(answer).dump());
  const std::string errorCode = plugPlayText(answer, "errorCode");
  if (!errorCode.empty()) {
    plugPlayOnMain(failure, vanyxsdk_errorWithCodeString(errorCode, plugPlayText(answer, "errorMsg"), answer));
    return;
  }
  auto config = device->configManager();
  auto crypto = config ? config->cryptologyManager() : nullptr;
  // The keys are stored on both roads, but storing them is separate from the switch made by
  // updateSesssionKeyWith. That gap is what lets the transfer below still go out under the old
  // session key.
  if (crypto) {
    crypto->setLocalKey(plugPlayText(answer, "localKey"));
    crypto->setSecretKey(plugPlayText(answer, "secKey"));
    crypto->setSign(plugPlayText(answer, "sign"));
  }
  const std::string devId = plugPlayText(answer, "devId");
  if (plugPlayText(answer, "resultCode") == kVanyxBLEPlugPlayWifiActive) {
    // An active device holds these keys already: the session key follows them at once.
    if (crypto) crypto->updateSesssionKeyWith(device);
    // The analytics success is recorded here, before the record is fetched, so a failed fetch
    // afterwards ends the stage with an error but adds no failure record.
    logEventSuccess();
    fetchActivatedDevice(device, homeId, devId, false, success, failure);
    return;
  }
  // The device receives the answer as JSON text followed by one zero byte. A text of 50 bytes is
  // therefore sent as 51, and the terminator counts towards the length to be transferred.
  const std::string text = answer.dump(kPlugPlayAnswerIndent);
  Bytes data(text.begin(), text.end());
  data.push_back(0x00);
  // Guards against a missing or unusable size from the query: no info or a reported 0 gives 20,
  // while a reported 180 is used as it is.
  const int64_t packetMaxSize = info && info->packetMaxSize >= 1 ? info->packetMaxSize : 20;
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  plugPlayManager().sendPacketInfoWithDev(
      device, data, kVanyxBLEPlugPlayActiveInfoType, packetMaxSize,
      [weak, device, crypto, homeId, devId, success, failure] {
        auto self = weak.lock();
        if (!self) return;
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} sendDeviceActiveInfo schema success ", kPlugPlayLogTag);
        // The device reads the answer under the key it already shares; only once it holds the new keys do
        // both sides move to the session key made from them.
        if (crypto) crypto->updateSesssionKeyWith(device);
        self->logEventSuccess();
        self->fetchActivatedDevice(device, homeId, devId, true, success, failure);
      },
      [weak, device, devId, failure](const VanyxError& transferError) {
        auto self = weak.lock();
        // Ended by sign-out, whose closing took the device back, or by the session end: nothing more is sent.
        if (!self || self->bleStageAbandoned()) return;
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} publish publish active info command failure", kPlugPlayLogTag);
        // Two kinds of transfer error keep their own code so that the caller can tell them apart;
        // the rest are folded into VanyxBLEErrorPublishActiveInfo.
        const bool passes =
            transferError.code == VanyxBLEErrorActiveInfoTimeout || transferError.code == kPlugPlayPacketUnknown;
        const VanyxError base =
            passes ? transferError : BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPublishActiveInfo);
        const auto error = errorWithBLEConnected(isBLEConnecteWithDeviceInfo(device), base);
        self->logEventStep("ble_pp_active_info", error);
        plugPlayOnMain(failure, error);
        // The cloud registered a device that never took its keys: it is taken back.
        plugPlayManager().activeFailed(devId);
        plugPlayManager().disconnectWithDeviceInfo(device, nullptr, nullptr);
      });
}

// Last step of both roads. It fetches the registered device's record, files it in the cache, and
// calls success with the model the cache hands back rather than the one fetched. An abandoned
// stage returns silently, since its caller has been answered already.
void VanyxSmartBLEManagerPlugPlay::fetchActivatedDevice(const VanyxBLEDevicePtr& device, int64_t homeId,
                                                        const std::string& devId, bool afterSent,
                                                        VanyxPlugPlayModelSuccess success, VanyxFailureError failure) {
  if (bleStageAbandoned()) return;
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  // Shared by a failed fetch and by an answer without a record. The reason goes to the log, while
  // the caller gets the fixed text under code 115.
  auto syncFailed = [weak, device, failure](const std::string& reason) {
    auto self = weak.lock();
    if (!self) return;
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} sync device info failure {}", kPlugPlayLogTag, reason);
    plugPlayOnMain(failure, errorWithBLEConnected(isBLEConnecteWithDeviceInfo(device),
                                                  BLEError::vanyxsdk_BLEErrorWithErrorCode(kPlugPlaySyncFailed,
                                                                                           "sync device failure")));
  };
  VanyxSmartDevice::syncDeviceInfoWithDevId(
      devId, Value{{"gid", homeId}},
      [weak, device, homeId, afterSent, success, syncFailed](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        // Ended by sign-out meanwhile (its closing took the device back): the record is not filed.
        auto self = weak.lock();
        if (!self || self->bleStageAbandoned()) return;
        // An answer without a record ends the stage like a failed fetch, rather than never.
        if (!model) {
          syncFailed("no record");
          return;
        }
        // Set before the model is filed, so that the cached record already belongs to this home
        // when others read it.
        model->setHomeId(homeId);
        VanyxCoreCacheService::sharedInstance().addDeviceModel(
            model, [device, homeId, afterSent, success](const VanyxDeviceModelPtr& cached) {
              // The cache's completion is moved to the main thread, where the online state is
              // updated before success runs; the caller thus receives a model whose BLE state has
              // been refreshed.
              vanyxsdk_dispatch_async_on_main_thread([device, homeId, afterSent, success, cached] {
                VanyxBLEBizTools::updateBLEDeviceOnline(cached);
                // Holds for the road on which the device was sent the answer. The already-active
                // road passes false and skips this sync.
                if (afterSent) {
                  plugPlayManager().setHomeId(homeId);
                  // Another kind of pairing manager, or none at all, makes the cast null; the sync
                  // is then skipped and the stage still succeeds.
                  auto pairing = std::dynamic_pointer_cast<VanyxBLEBaseNewActive>(device->activeManager());
                  if (pairing) pairing->syncDeviceInfoWithRegisteredDevId(device->fields().devId);
                }
                if (success) success(cached);
              });
            });
      },
      [syncFailed](const VanyxError& syncError) { syncFailed(syncError.message); });
}

// ---- Zigbee pass-throughs ----

void VanyxSmartBLEManagerPlugPlay::activatorZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr& device,
                                                                          int64_t homeId, VanyxSuccessID success,
                                                                          VanyxFailureError failure) {
  // The home id is set before the device is checked, so it changes even when the call ends with
  // failure 110.
  plugPlayManager().setHomeId(homeId);
  // A null device and a device without a pairing manager end in the same failure.
  auto manager = device ? device->activeManager() : nullptr;
  if (!manager) {
    plugPlayOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  manager->setHandlerDelegate(VanyxSmartBLEManager::shared());
  // The blocks are moved on as they are: they bypass bleStage_, so neither session end nor
  // sign-out answers them from this class.
  manager->pairZigbeeSubDeviceWithBleChannel(device, std::move(success), std::move(failure));
}

void VanyxSmartBLEManagerPlugPlay::switchZigbeeSubDeviceToZigbeeActivator(const VanyxBLEDevicePtr& device,
                                                                          int64_t homeId, VanyxSuccessHandler success,
                                                                          VanyxFailureError failure) {
  plugPlayManager().setHomeId(homeId);
  auto manager = device ? device->activeManager() : nullptr;
  if (!manager) {
    plugPlayOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  manager->setHandlerDelegate(VanyxSmartBLEManager::shared());
  // This is the pairing manager's connectToDevice, not the method of the same name in this class,
  // so the room-making and 0.2-second retry above do not apply here.
  manager->connectToDevice(device, std::move(success), std::move(failure));
}

}  // namespace vanyx
