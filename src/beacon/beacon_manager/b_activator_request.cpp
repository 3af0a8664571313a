#include "beacon/beacon_manager/b_activator_request.h"

#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "ble/frame/ble_device_error.h"
#include "cloud_api/smart_request.h"
#include "device/paired_device_take_back.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

using QuickDone = std::function<void(const std::optional<VanyxError>& error, const Value& answer)>;

std::string quickText(const Value& answer, const char* key) {
  return answer.is_object() && answer.contains(key) ? vanyxsdk_toString(answer[key]) : std::string();
}

// One cloud call of the pairing; an answer carrying a non-empty "errorCode" is the cloud's refusal.
void quickCloudCall(std::string_view api, const Value& postData, const Value* getData, QuickDone done) {
  auto request = std::make_shared<VanyxSmartRequest>();
  auto shared = std::make_shared<QuickDone>(std::move(done));
  auto success = [shared, request](const Value& answer) {
    const std::string code = quickText(answer, "errorCode");
    if (!code.empty()) {
      (*shared)(vanyxsdk_errorWithCodeString(code, quickText(answer, "errorMsg"), answer), nullptr);
      return;
    }
    (*shared)(std::nullopt, answer);
  };
  auto failure = [shared, request](const VanyxError& error) { (*shared)(error, nullptr); };
  if (getData) {
    request->requestWithApiName(api, postData, *getData, kVanyxBCloudVersion1, success, failure);
  } else {
    request->requestWithApiName(api, postData, kVanyxBCloudVersion1, success, failure);
  }
}

VanyxError quickCancelError() { return BLEError::vanyxsdk_BLEErrorWithErrorCode(100, "VANYX_BLE_CONFIG_CANCEL"); }

// One attempt of one request, step after step; `finish` runs once.
struct QuickAttempt : std::enable_shared_from_this<QuickAttempt> {
  std::shared_ptr<VanyxBActivatorRequest> request;
  std::optional<int64_t> retry;
  std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&, const std::optional<VanyxError>&)> finish;
  // The session the attempt runs for: once it ended, the attempt has been answered and goes no further.
  uint64_t session = vanyxsdk_sessionNumber();

  std::string mac() const { return request->quickFrame->mac; }
  std::optional<std::string> pid() const { return request->quickFrame->pid; }
  // Each outcome's event goes out before the caller hears of it, so the caller finds the events complete.
  void fail(const VanyxError& error, std::optional<int64_t> step, const char* line) {
    if (step) VanyxBeacon2ActivateFailed(mac(), pid(), *step);
    VANYX_LOGI(kVanyxSmartKitLogModule, "{} mac:{}", line, mac());
    finish(nullptr, error);
  }
  bool cancelled() {
    if (!request->bCancelSetNet.load()) return false;
    VanyxBeacon2ActivateCancel(mac(), pid());
    finish(nullptr, quickCancelError());
    return true;
  }

  void preactivate() {
    auto self = shared_from_this();
    VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon2.0] -- [active] -- start active mac:{}", mac());
    if (!request->snConfig) {
      fail(vanyxbErrorWithCode(kVanyxBRequestBusyCode, std::string("no node record store")), 0,
           "[beacon2.0] -- [active] -- errormsg -- start active step 1 clould preActive failure ");
      return;
    }
    request->snConfig->queryNodeWithHomeId(request->homeId, [self](std::shared_ptr<VanyxBNodeSnModel> node,
                                                                   std::optional<VanyxError>) {
      const auto& frame = *self->request->quickFrame;
      Value post{{"mac", frame.mac}, {"type", 1}, {"isShare", "false"}};
      if (frame.pid) post["pid"] = *frame.pid;
      if (node && !node->meshId.empty()) post["meshId"] = node->meshId;
      post["protocolOpt"] = Value{{"srand", frame.srand}, {"srandEncrypted", frame.encryptSrand}, {"beaconVer", 2},
                                  {"flag", frame.flag}, {"sv", frame.sVersion}}.dump();
      quickCloudCall(kVanyxBPreactiveApi, post, nullptr, [self](const std::optional<VanyxError>& error, const Value& answer) {
        if (error) {
          self->fail(*error, 0, "[beacon2.0] -- [active] -- errormsg -- start active step 1 clould preActive failure ");
          return;
        }
        VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon2.0] -- [active] -- start active step 1 clould preActive success mac:{}",
                   self->mac());
        if (self->cancelled()) return;
        auto model = VanyxBActivatorPreactiveModel::fromAnswer(answer);
        self->request->snConfig->updateBeaconKey(model.beaconKey, self->request->homeId);
        VanyxBeacon2ActivateStart(self->mac());
        self->local(model);
      });
    });
  }

  void local(const VanyxBActivatorPreactiveModel& model) {
    auto self = shared_from_this();
    auto manager = request->peripheralManager;
    if (!manager) {
      request->setPreactiveModel(model);
      fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(16, "VANYX_BLE_POWER_OFF"), retry ? std::nullopt : std::optional<int64_t>(1),
           "[beacon2.0] -- [active] -- errormsg -- start active step 2 local actvie failure ");
      return;
    }
    const uint32_t sn = retry ? static_cast<uint32_t>(*retry) : 0;
    manager->sendBeaconKey(model.beaconKey, model.localKey, request->homeId, mac(), model.beaconNodeId, model.localKey, sn,
                           [self, model](bool ok, const Value& response, const std::optional<VanyxError>& error) {
                             if (!ok) {
                               self->request->setPreactiveModel(model);
                               self->fail(error ? *error : vanyxbErrorWithCode(kVanyxBRequestBusyCode, std::nullopt),
                                          self->retry ? std::nullopt : std::optional<int64_t>(1),
                                          "[beacon2.0] -- [active] -- errormsg -- start active step 2 local actvie failure ");
                               return;
                             }
                             Bytes plain;
                             if (response.is_string()) {
                               if (auto d = VanyxBAdverstingQuickFrame::decryptDataWithKey(
                                       model.beaconKey, vanyxsdk_dataFromHexString(response.get<std::string>())))
                                 plain = *d;
                             }
                             VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon2.0] -- [active] -- start active step 2 local Active success mac:{}",
                                        self->mac());
                             // Noted before the cancel is read: a closing in between waits for this attempt.
                             self->request->noteCloudActivation();
                             if (self->cancelled()) return;
                             self->cloudActivate(model, plain);
                           });
  }

  // Ended by the closing after the cloud registered the device: the cloud removes it again (a device the
  // home held before this run, `isNew` false, stays), then the attempt ends; its blocks heard the cancel at
  // the closing.
  void takeBack(const std::string& devId, bool isNew) {
    auto self = shared_from_this();
    if (devId.empty() || !isNew) {
      finish(nullptr, quickCancelError());
      return;
    }
    VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon2.0] -- [active] -- ended by sign-out, taking back mac:{}", mac());
    vanyxsdk_takeBackPairedDevice(devId, "beacon2.0", [self](bool) { self->finish(nullptr, quickCancelError()); });
  }

  void cloudActivate(const VanyxBActivatorPreactiveModel& model, const Bytes& plain) {
    auto self = shared_from_this();
    const auto& frame = *request->quickFrame;
    Value option{{"srand", frame.srand}, {"beaconVer", 2}};
    if (plain.size() >= 4) option["beaconExt"] = vanyxsdk_hexString(Bytes(plain.begin(), plain.begin() + 4));
    Value post{{"devId", model.devId}, {"ability", 0}, {"sv", frame.sVersion}, {"isShare", 0}, {"mac", frame.mac},
               {"type", 1}, {"bindUser", true}, {"protocolOpt", option.dump()}};
    if (frame.pid) post["productId"] = *frame.pid;
    const Value getData{{"gid", request->homeId}};
    quickCloudCall(kVanyxBBluActiveApi, post, &getData, [self, model](const std::optional<VanyxError>& error, const Value& answer) {
      if (error) {
        self->fail(*error, 2, "[beacon2.0] -- [active] -- errormsg -- start active step 3 clould Active failure ");
        return;
      }
      VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon2.0] -- [active] -- start active step 3 clould active success mac:{}",
                 self->mac());
      // Past this point a cancel no longer stops the pairing: the cloud holds the device. A session end
      // does: the run was answered then, and the signed-out user's device is asked for nothing more.
      if (vanyxsdk_sessionEnded(self->session)) {
        self->finish(nullptr, quickCancelError());
        return;
      }
      const std::string devId = quickText(answer, "devId").empty() ? model.devId : quickText(answer, "devId");
      // Read before the record fetch files the device: one the home held already is no take-back's.
      const bool isNew = !devId.empty() && !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
      if (self->request->bTakeBack.load()) {
        self->takeBack(devId, isNew);
        return;
      }
      VanyxBeaconCloudRequest::queryDeviceInfo(
          quickText(answer, "devId"), self->request->homeId,
          [self, devId, isNew](bool ok, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                               const std::optional<VanyxError>& e) {
            if (vanyxsdk_sessionEnded(self->session)) {
              self->finish(nullptr, quickCancelError());
              return;
            }
            if (self->request->bTakeBack.load()) {
              self->takeBack(device ? device->devId() : devId, isNew);
              return;
            }
            if (!ok || !device) {
              self->fail(e ? *e : vanyxbErrorWithCode(kVanyxBRequestBusyCode, std::nullopt), 3,
                         "[beacon2.0] -- [active] -- errormsg -- start active step 4 clould preActive failure ");
              return;
            }
            VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon2.0] -- [active] -- start active step 4 query device success mac:{}",
                       self->mac());
            VanyxBeacon2ActivateSuccess(self->mac(), self->pid());
            self->finish(device, std::nullopt);
          });
    });
  }
};

}  // namespace

VanyxBActivatorPreactiveModel VanyxBActivatorPreactiveModel::fromAnswer(const Value& answer) {
  VanyxBActivatorPreactiveModel model;
  model.devId = quickText(answer, "devId");
  model.beaconKey = quickText(answer, "beaconKey");
  model.beaconNodeId = quickText(answer, "beaconNodeId");
  model.localKey = vanyxsdk_hexString(std::string_view(quickText(answer, "localKey")));
  return model;
}

void VanyxBActivatorRequest::setBlocks(Success success, Failure failure) {
  std::lock_guard lock(mutex_);
  successBlock_ = std::move(success);
  failureBlock_ = std::move(failure);
}

std::pair<VanyxBActivatorRequest::Success, VanyxBActivatorRequest::Failure> VanyxBActivatorRequest::takeBlocks() {
  std::lock_guard lock(mutex_);
  return {std::exchange(successBlock_, nullptr), std::exchange(failureBlock_, nullptr)};
}

void VanyxBActivatorRequest::startSetNet() { VanyxBActivatorRequestManager::sharedInstance().startSetNetWithRequest(shared_from_this()); }

void VanyxBActivatorRequest::startSetNetWithRetryNumber(int64_t retryNumber) {
  VanyxBActivatorRequestManager::sharedInstance().retryStartSetNetWithRequest(shared_from_this(), retryNumber);
}

void VanyxBActivatorRequest::clearCompletionBlock() {
  takeBlocks();
  VanyxBActivatorRequestManager::sharedInstance().removeRequestFromRecord(shared_from_this());
}

std::optional<VanyxBActivatorPreactiveModel> VanyxBActivatorRequest::preactiveModel() const {
  std::lock_guard lock(mutex_);
  return preactiveModel_;
}

void VanyxBActivatorRequest::setPreactiveModel(std::optional<VanyxBActivatorPreactiveModel> model) {
  std::lock_guard lock(mutex_);
  preactiveModel_ = std::move(model);
}

void VanyxBActivatorRequest::noteCloudActivation() {
  std::lock_guard lock(mutex_);
  pastCloudActivation_ = true;
}

std::string VanyxBActivatorRequest::mac() const { return quickFrame ? quickFrame->mac : std::string(); }

VanyxBActivatorRequestManager& VanyxBActivatorRequestManager::sharedInstance() {
  static NeverDestroyed<VanyxBActivatorRequestManager> instance;
  // Never destroyed, so its session-end and closing actions stay for the process; made before the first
  // request runs.
  static const bool endsWithTheSession = [] {
    vanyxsdk_addSessionEndAction([] { sharedInstance().endAllAtSessionEnd(); });
    vanyxsdk_addSessionClosingAction([] { sharedInstance().endAllAtSignOut(); });
    return true;
  }();
  (void)endsWithTheSession;
  return *instance;
}

bool VanyxBActivatorRequestManager::addRequset(const std::shared_ptr<VanyxBActivatorRequest>& request) {
  const std::string mac = request->mac();
  {
    std::lock_guard lock(recordLock_);
    auto it = requestsRecord_.find(mac);
    if (it == requestsRecord_.end() || it->second.expired()) {
      requestsRecord_[mac] = request;
      return true;
    }
  }
  // The running request keeps its entry, so it can still be cancelled and a third request is refused too.
  auto [success, failure] = request->takeBlocks();
  VanyxBAsyncOnMain([request, failure = failure] {
    if (failure) failure(request->advModel, vanyxbErrorWithCode(kVanyxBRequestBusyCode, std::string("protocol_version error")));
  });
  return false;
}

void VanyxBActivatorRequestManager::removeRequestFromRecord(const std::shared_ptr<VanyxBActivatorRequest>& request) {
  std::lock_guard lock(recordLock_);
  auto it = requestsRecord_.find(request->mac());
  if (it != requestsRecord_.end() && it->second.lock() == request) requestsRecord_.erase(it);
}

void VanyxBActivatorRequestManager::startSetNetWithRequest(const std::shared_ptr<VanyxBActivatorRequest>& request) {
  run(request, std::nullopt);
}

void VanyxBActivatorRequestManager::retryStartSetNetWithRequest(const std::shared_ptr<VanyxBActivatorRequest>& request,
                                                                 int64_t retryNumber) {
  run(request, retryNumber);
}

void VanyxBActivatorRequestManager::run(const std::shared_ptr<VanyxBActivatorRequest>& request,
                                        std::optional<int64_t> retryNumber) {
  if (!request || !request->quickFrame) {
    if (request) {
      auto [success, failure] = request->takeBlocks();
      VanyxBAsyncOnMain([request, failure = failure] {
        if (failure) failure(request->advModel, vanyxbErrorWithCode(1, std::string("invalid input parameter:quickFrame")));
      });
    }
    return;
  }
  if (!addRequset(request)) return;
  auto attempt = std::make_shared<QuickAttempt>();
  attempt->request = request;
  attempt->retry = retryNumber;
  attempt->finish = [this, request](const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::optional<VanyxError>& error) {
    removeRequestFromRecord(request);
    std::shared_ptr<VanyxSignOutHold> hold;
    {
      std::lock_guard lock(request->mutex_);
      request->pastCloudActivation_ = false;
      hold = std::move(request->signOutHold_);
    }
    if (hold) hold->release();
    if (device) {
      device->setMac(request->mac());
      device->setUuid(request->mac());
    }
    VanyxBAsyncOnMain([request, device, error] {
      auto [success, failure] = request->takeBlocks();
      if (!error && success) success(device);
      if (error && failure) failure(request->advModel, *error);
    });
  };
  if (!retryNumber) {
    attempt->preactivate();
    return;
  }
  auto kept = request->preactiveModel();
  // Only a request whose local step failed kept a pre-activation result; the others fail at the local step
  // (the key command refuses a missing key) without asking the cloud.
  attempt->local(kept ? *kept : VanyxBActivatorPreactiveModel{});
}

void VanyxBActivatorRequestManager::cancelSetNetWithMacId(const std::string& mac) {
  std::shared_ptr<VanyxBActivatorRequest> request;
  {
    std::lock_guard lock(recordLock_);
    auto it = requestsRecord_.find(mac);
    if (it != requestsRecord_.end()) request = it->second.lock();
  }
  if (request) request->cancelSetNet();
}

void VanyxBActivatorRequestManager::cancelAllSetNetDevice() {
  std::vector<std::shared_ptr<VanyxBActivatorRequest>> requests;
  {
    std::lock_guard lock(recordLock_);
    for (const auto& [mac, weak] : requestsRecord_)
      if (auto r = weak.lock()) requests.push_back(r);
  }
  for (const auto& r : requests) r->cancelSetNet();
}

void VanyxBActivatorRequestManager::endAllAtSessionEnd() { endAll(false); }

void VanyxBActivatorRequestManager::endAllAtSignOut() { endAll(true); }

void VanyxBActivatorRequestManager::endAll(bool takeBack) {
  std::vector<std::shared_ptr<VanyxBActivatorRequest>> requests;
  {
    std::lock_guard lock(recordLock_);
    for (const auto& [mac, weak] : requestsRecord_)
      if (auto r = weak.lock()) requests.push_back(r);
    requestsRecord_.clear();
  }
  for (const auto& request : requests) {
    if (takeBack) {
      request->bTakeBack.store(true);
      std::lock_guard lock(request->mutex_);
      if (request->pastCloudActivation_) request->signOutHold_ = vanyxsdk_holdSignOut();
    }
    request->cancelSetNet();
    auto [success, failure] = request->takeBlocks();
    VanyxBAsyncOnMain([request, failure = failure] {
      if (failure) failure(request->advModel, quickCancelError());
    });
  }
}

size_t VanyxBActivatorRequestManager::recordedCount() const {
  std::lock_guard lock(recordLock_);
  return requestsRecord_.size();
}

void VanyxBActivatorRequestManager::resetForTesting() {
  std::lock_guard lock(recordLock_);
  requestsRecord_.clear();
}

}  // namespace vanyx
