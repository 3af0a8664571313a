#include "ble/extras/firmware/secret_ota_run.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "ble/extras/firmware/ota_common.h"
#include "ble/extras/firmware/ota_response.h"
#include "ble/extras/firmware/ota_run_table.h"
#include "ble/extras/firmware/security_update_ota_service.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/session/status_service.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr uint64_t kSecretOtaRequest = 12;
constexpr uint64_t kSecretOtaData = 17;
constexpr uint64_t kSecretOtaEnd = 18;
constexpr uint64_t kSecretOtaChildRequest = 128;
constexpr uint64_t kSecretOtaChildData = 131;
constexpr uint64_t kSecretOtaChildEnd = 132;

// The payload of an answer after its child-node header (node kind, id length L, L id bytes).
Bytes secretOtaAfterHeader(const Bytes& answer) {
  const size_t n = answer.size() > 1 ? answer[1] : 0;
  if (answer.size() <= n + 2) return {};
  return Bytes(answer.begin() + static_cast<std::ptrdiff_t>(n + 2), answer.end());
}

VanyxBLEOTARunTable& secretOtaRuns() {
  static NeverDestroyed<VanyxBLEOTARunTable> runs;
  return *runs;
}

// One update. Lives in the table above from its start to its outcome; everything it does runs on the main
// queue (answers of the session's commands and its timers arrive there, other callers hop there).
class SecretOTARun : public std::enable_shared_from_this<SecretOTARun> {
 public:
  SecretOTARun(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device, std::string pid,
               Bytes image, uint32_t otaType, std::string version, std::optional<VanyxBLESecretOTAChild> child,
               VanyxSuccessHandler success, VanyxFailureError failure)
      : config_(config),
        device_(device),
        uuid_(device ? device->uuid() : std::string()),
        pid_(std::move(pid)),
        image_(std::move(image)),
        otaType_(otaType),
        typeByte_(VanyxBLECommonMethod::otaTypeUint8(otaType)),
        version_(std::move(version)),
        child_(std::move(child)),
        success_(std::move(success)),
        failure_(std::move(failure)) {}

  void begin();

 private:
  enum class Stage { request, service, data, closing, done };

  uint64_t requestType() const { return child_ ? kSecretOtaChildRequest : kSecretOtaRequest; }
  uint64_t dataType() const { return child_ ? kSecretOtaChildData : kSecretOtaData; }
  uint64_t endType() const { return child_ ? kSecretOtaChildEnd : kSecretOtaEnd; }
  std::weak_ptr<SecretOTARun> weak() { return weak_from_this(); }
  // Runs `step` on the main queue behind what is already queued there (notifications posted before it).
  template <typename Step>
  void later(Step step) {
    mainQueue()->async([weak = weak(), step = std::move(step)]() mutable {
      if (auto self = weak.lock()) step(*self);
    });
  }

  void onRequestAnswer(const Bytes& answer);
  void onRequestFailed(const VanyxError& error);
  void onRequestTimeout();
  void onServiceStarted(bool granted);
  void onServiceFailed(const std::optional<VanyxError>& error);
  void beginData();
  void sendPacket();
  void onPacketAnswer(uint64_t seq, const Bytes& answer);
  void onPacketLost(uint64_t seq);
  void afterLoop();
  void dataFailed();
  void sendEnd();
  void onEndAnswer(const Bytes& answer);
  void finishClosing();

  // Fails before the update began: the caller's block on the main thread, nothing else touched.
  void refuse(const VanyxError& error);
  // The registry after a run that ends here: state back to 3 and the OTA status removed.
  void restoreRegistry();
  void otaFailure(int32_t code, std::string_view message);
  void otaFailureReconnect();
  void deliverSuccess();
  void deliverFailure(const VanyxError& error);
  void end();
  void record(bool success, const std::string& message);

  std::weak_ptr<VanyxBLEBaseNewConfig> config_;
  VanyxBLEDevicePtr device_;
  const std::string uuid_;
  std::string pid_;
  const Bytes image_;
  const uint32_t otaType_;
  const uint8_t typeByte_;
  const std::string version_;
  const std::optional<VanyxBLESecretOTAChild> child_;
  Bytes childHeader_;
  std::string progressDevId_;
  VanyxSuccessHandler success_;
  VanyxFailureError failure_;

  Stage stage_ = Stage::request;
  std::shared_ptr<VanyxBLESecurityUpdateOTAService> service_;
  DelayedCalls timers_{mainQueue()};
  int32_t total_ = 0;
  int64_t stored_ = 0;  // packets the device holds, then acknowledged ones
  std::optional<Bytes> packet_;
  uint64_t packetSeq_ = 0;
  std::string message_;
  VanyxBLEOTAProgressThinner thinner_;
};

void SecretOTARun::begin() {
  auto config = config_.lock();
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto registered = config ? registry.findDeviceInfoWithUUID(uuid_) : nullptr;
  if (!registered) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} VanyxBLESecretNewConfig ==> Device is not find", __func__);
    return refuse(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEDeviceNotFoundCode));
  }
  device_ = registered;
  if (registered->state() != VanyxBLEDeviceStateConnected) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> return : VanyxBLESecretNewConfig ==> deviceInfo state is not actived",
               uuid_);
    return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  }
  if (auto problem = vanyxBLEOTAImageProblem(image_)) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> {} ({} bytes)", uuid_, *problem, image_.size());
    return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  }
  if (!vanyxBLEOTAVersionBytes(version_)) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> version '{}' cannot be encoded", uuid_, version_);
    return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  }
  const auto fields = registered->fields();
  if (child_) {
    auto header = VanyxBLECommonMethod::childDeviceInfoWithNodeId(child_->nodeId);
    if (!header || child_->nodeId.empty()) return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
    childHeader_ = *header;
    progressDevId_ = child_->devId;
  } else {
    if (pid_.empty()) pid_ = fields.pid;
    progressDevId_ = fields.devId;
  }
  {
    auto event = config->otaEventService();
    event->freeDate = vanyxsdk_serverTimeIntervalSince1970();
    event->event = std::string(kVanyxBLEOTAEventId);
    event->type = vanyxBLEOTAEventType(otaType_, fields.bleProtocolV);
    event->uuid = uuid_;
    event->firmwareSize = std::to_string(image_.size());
    event->firmwareVersion = version_;
    event->pid = pid_;
    event->errorMsg.clear();
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> image {} bytes, type {}, version {}", uuid_,
             image_.size(), otaType_, version_);
  registry.addOtaStatusDevice(VanyxBLEOTAStatusRunning, uuid_);
  registry.updateDeviceInfo(uuid_, VanyxBLEDeviceStateUpgrading);
  timers_.perform("request", secondsToDuration(kVanyxBLEOTARequestTimeout), [weak = weak()] {
    if (auto self = weak.lock()) self->onRequestTimeout();
  });
  Bytes payload = childHeader_;
  payload.push_back(typeByte_);
  config->publishCommandWithDeviceInfo(
      registered, requestType(), payload, 0,
      [weak = weak()](const Bytes& answer) {
        if (auto self = weak.lock()) self->onRequestAnswer(answer);
      },
      [weak = weak()](const VanyxError& error) {
        if (auto self = weak.lock()) self->onRequestFailed(error);
      });
}

void SecretOTARun::onRequestTimeout() {
  if (stage_ != Stage::request) return;
  stage_ = Stage::done;
  if (auto config = config_.lock()) config->removeCMDTokenWithType(requestType());
  record(false, std::string(kVanyxBLEOTANotResponse));
  restoreRegistry();
  auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid_);
  const bool bluetoothOff = registered && registered->state() == VanyxBLEDeviceStateOffline;
  deliverFailure(bluetoothOff ? vanyxBLEOTAError(kVanyxBLECheckFailureCode, kVanyxBLECheckFailureMessage)
                              : vanyxBLEOTAError(kVanyxBLEOTARequestTimeoutCode, kVanyxBLEOTAFailureMessage));
  otaFailureReconnect();
  end();
}

void SecretOTARun::onRequestFailed(const VanyxError& error) {
  if (stage_ != Stage::request) return;
  stage_ = Stage::done;
  // Disarmed, so the caller hears of the failed request once.
  timers_.cancel("request");
  record(false, std::string(kVanyxBLEOTADeviceStateFail));
  restoreRegistry();
  deliverFailure(error);
  end();
}

void SecretOTARun::onRequestAnswer(const Bytes& answer) {
  if (stage_ != Stage::request) return;
  timers_.cancel("request");
  const auto model = VanyxBLEOTAResponse::secretModelWithReqData(answer, otaType_, child_.has_value());
  const uint32_t version = model.otaVersionValue();
  const auto generation = vanyxBLEOTAGenerationFor(VanyxBLETypeSecurity, child_.has_value(), version);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> allow {}, ota version {}, packet size {}", uuid_,
             model.isAllowUpdate, version, model.packetSize);
  if (generation == VanyxBLEOTAGeneration::versionOne) {
    stage_ = Stage::done;
    auto config = config_.lock();
    if (!config) return end();
    // The older sender of the base takes the whole update over (the connected device, no node information).
    config->sendVersionOneOTAPackWithDeviceInfo(device_, image_, otaType_, version_, std::move(success_),
                                                std::move(failure_));
    return end();
  }
  if (generation == VanyxBLEOTAGeneration::none || !model.isAllowUpdate || model.packetSize <= 0) {
    // A version above 3 has no generation, and a packet size of 0 cannot cut the image: both end as a
    // refusal does, before any image byte goes out.
    stage_ = Stage::done;
    if (!model.isAllowUpdate) {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLESecretNewConfig ==>BLE ota device refuse upgrade");
    }
    record(false, std::string(kVanyxBLEOTADeviceStateFail));
    restoreRegistry();
    deliverFailure(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
    return end();
  }
  stage_ = Stage::service;
  service_ = child_ ? std::static_pointer_cast<VanyxBLESecurityUpdateOTAService>(VanyxBLEFittingSecurityOTAService::create())
                    : VanyxBLESecurityUpdateOTAService::create();
  service_->setIsOTA(true);
  std::optional<Bytes> nodeInfo;
  if (child_) nodeInfo = childHeader_;
  service_->startOTAWithUUID(
      uuid_, child_ ? child_->pid : pid_, image_, otaType_, version_, model, nodeInfo,
      [weak = weak()](bool granted) {
        if (auto self = weak.lock()) self->later([granted](SecretOTARun& run) { run.onServiceStarted(granted); });
      },
      [weak = weak()](const std::optional<VanyxError>& error) {
        if (auto self = weak.lock()) self->later([error](SecretOTARun& run) { run.onServiceFailed(error); });
      });
}

void SecretOTARun::onServiceStarted(bool granted) {
  if (stage_ != Stage::service) return;
  if (!granted) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLESecretNewConfig ==>BLE ota upgrade fail 2");
    stage_ = Stage::done;
    record(false, std::string(kVanyxBLEOTAOffsetIndexFailMessage));
    return otaFailure(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage);
  }
  if (service_->dataOffset() > static_cast<int64_t>(image_.size())) {
    // The device's offset has the last word, but one past the end would leave nothing sensible to send.
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> granted offset {} past the image's {} bytes", uuid_,
               service_->dataOffset(), image_.size());
    stage_ = Stage::done;
    record(false, std::string(kVanyxBLEOTAOffsetIndexFailMessage));
    return otaFailure(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage);
  }
  beginData();
}

void SecretOTARun::onServiceFailed(const std::optional<VanyxError>& error) {
  if (stage_ != Stage::service && stage_ != Stage::data) return;
  VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLESecretNewConfig ==>BLE ota upgrade fail 3");
  if (stage_ == Stage::data) {
    // The service ended the packets (the app went to the background).
    message_ = error ? error->message : std::string();
    return dataFailed();
  }
  stage_ = Stage::done;
  record(false, error ? error->message : std::string());
  otaFailure(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage);
}

void SecretOTARun::beginData() {
  stage_ = Stage::data;
  service_->setIsOTA(true);
  total_ = service_->startOTA(image_);
  packet_ = service_->getSubPack();
  stored_ = service_->getStorageLength();
  if (!packet_) return afterLoop();
  sendPacket();
}

void SecretOTARun::sendPacket() {
  auto config = config_.lock();
  if (!config || VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_) == VanyxBLEOTAStatusFailed) {
    return dataFailed();
  }
  const uint64_t seq = ++packetSeq_;
  message_ = std::string(kVanyxBLEOTASendFail);
  timers_.perform("ack", secondsToDuration(kVanyxBLEOTAPacketTimeout), [weak = weak(), seq] {
    if (auto self = weak.lock()) self->onPacketLost(seq);
  });
  config->publishCommandWithDeviceInfo(
      device_, dataType(), *packet_, 0,
      [weak = weak(), seq](const Bytes& answer) {
        if (auto self = weak.lock()) self->onPacketAnswer(seq, answer);
      },
      [weak = weak(), seq](const VanyxError&) {
        if (auto self = weak.lock()) self->onPacketLost(seq);
      });
}

void SecretOTARun::onPacketAnswer(uint64_t seq, const Bytes& answer) {
  if (stage_ != Stage::data || seq != packetSeq_) return;
  timers_.cancel("ack");
  const Bytes payload = child_ ? secretOtaAfterHeader(answer) : answer;
  if (payload.size() < 2 || payload[1] != 0x00) {
    message_ = std::string(kVanyxBLEOTAAckFail);
    VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(VanyxBLEOTAStatusFailed, uuid_);
    return dataFailed();
  }
  if (!VanyxBLEStatusHandler::sharedInstance().isOTA(uuid_)) return afterLoop();
  packet_ = service_->getSubPack();
  const float progress = total_ > 0 ? std::min(100.0f, static_cast<float>(stored_) * 100.0f / static_cast<float>(total_))
                                    : 100.0f;
  if (thinner_.take(progress)) vanyxBLEOTAPostProgress(progressDevId_, progress);
  ++stored_;
  if (!packet_) return afterLoop();
  sendPacket();
}

void SecretOTARun::onPacketLost(uint64_t seq) {
  if (stage_ != Stage::data || seq != packetSeq_) return;
  VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(VanyxBLEOTAStatusFailed, uuid_);
  dataFailed();
}

void SecretOTARun::afterLoop() {
  service_->stopOTA();
  if (VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_) == VanyxBLEOTAStatusFailed) return dataFailed();
  sendEnd();
}

void SecretOTARun::dataFailed() {
  stage_ = Stage::done;
  timers_.cancelAll();
  if (service_) service_->stopOTA();
  if (auto config = config_.lock()) config->removeCMDTokenWithType(dataType());
  record(false, message_);
  otaFailure(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage);
}

void SecretOTARun::sendEnd() {
  auto config = config_.lock();
  if (!config) return dataFailed();
  stage_ = Stage::closing;
  timers_.perform("end", secondsToDuration(kVanyxBLEOTAEndTimeout), [weak = weak()] {
    if (auto self = weak.lock()) self->finishClosing();
  });
  Bytes payload = childHeader_;
  payload.push_back(typeByte_);
  config->publishCommandWithDeviceInfo(
      device_, endType(), payload, 0,
      [weak = weak()](const Bytes& answer) {
        if (auto self = weak.lock()) self->onEndAnswer(answer);
      },
      [weak = weak()](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || self->stage_ != Stage::closing) return;
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLESecretConfig ==>BLE ota upgrade end failure, error : {}",
                   error.message);
        self->finishClosing();
      });
}

void SecretOTARun::onEndAnswer(const Bytes& answer) {
  if (stage_ != Stage::closing) return;
  bool ok = false;
  if (child_) {
    const Bytes payload = secretOtaAfterHeader(answer);
    ok = !payload.empty() && payload[0] == typeByte_;
  } else {
    ok = answer.size() == 2 && answer[0] == typeByte_ && answer[1] == 0x00;
  }
  if (ok) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLESecretConfig ==>BLE ota upgrade end success");
  } else {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLESecretConfig ==>BLE ota upgrade end failure");
  }
  VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(ok ? VanyxBLEOTAStatusEnded : VanyxBLEOTAStatusFailed,
                                                             uuid_);
  finishClosing();
}

void SecretOTARun::finishClosing() {
  if (stage_ != Stage::closing) return;
  stage_ = Stage::done;
  timers_.cancelAll();
  const int64_t status = VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLESecretConfig ==> BLE ota VanyxBLEConfigType_OTA_END : {}", status);
  service_->setIsOTA(false);
  restoreRegistry();
  auto config = config_.lock();
  if (status != VanyxBLEOTAStatusEnded) {
    if (config) config->removeCMDTokenWithType(endType());
    record(false, std::string(kVanyxBLEOTAResultFail));
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLESecretConfig ==>BLE ota upgrade fail 1");
    return otaFailure(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage);
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLESecretNewConfig ==>BLE ota upgrade success");
  record(true, std::string());
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgress, Value(100));
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", progressDevId_}, {"progress", 100}});
  bool disconnect = otaType_ == 0;
  if (!child_) {
    // Every handler delegate answers the version report (its default does nothing); without one the
    // device stays connected.
    auto handler = config ? config->handlerDelegate() : nullptr;
    if (handler) {
      handler->updateOTAVersion(device_, otaType_, version_);
    } else {
      disconnect = false;
    }
  }
  if (disconnect && config) config->disconnectWithDeviceInfo(device_, nullptr, nullptr);
  deliverSuccess();
  end();
}

void SecretOTARun::refuse(const VanyxError& error) {
  stage_ = Stage::done;
  deliverFailure(error);
  end();
}

void SecretOTARun::restoreRegistry() {
  VanyxBLEBaseNewConfig::updateOTADeviceStatus(uuid_);
  VanyxBLEStatusService::sharedInstance().removeOtaStatusDeviceWithKey(uuid_);
}

void SecretOTARun::otaFailure(int32_t code, std::string_view message) {
  restoreRegistry();
  deliverFailure(vanyxBLEOTAError(code, message));
  otaFailureReconnect();
  end();
}

void SecretOTARun::otaFailureReconnect() {
  auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid_);
  if (!registered) return;
  VanyxBLEStatusHandler::sharedInstance().disconnectDevice(registered);
  if (auto config = registered->configManager()) config->disconnectWithDeviceInfo(registered, nullptr, nullptr);
}

void SecretOTARun::deliverSuccess() {
  auto success = std::exchange(success_, nullptr);
  failure_ = nullptr;
  if (success) vanyxsdk_dispatch_async_on_main_thread(std::move(success));
}

void SecretOTARun::deliverFailure(const VanyxError& error) {
  auto failure = std::exchange(failure_, nullptr);
  success_ = nullptr;
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure), error] { failure(error); });
}

void SecretOTARun::record(bool success, const std::string& message) {
  if (auto config = config_.lock()) config->otaEvent(success, message);
}

void SecretOTARun::end() {
  timers_.cancelAll();
  auto self = secretOtaRuns().take(this);
  if (!self) return;
  // Released after this call returns, on the main queue, so that no member is touched after the run goes.
  mainQueue()->async([self = std::move(self)] {});
}

}  // namespace

void vanyxBLESecretOTARunStart(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                               const std::string& pid, const Bytes& otaData, uint32_t otaType,
                               const std::string& otaVersion, const std::optional<VanyxBLESecretOTAChild>& child,
                               VanyxSuccessHandler success, VanyxFailureError failure) {
  auto run = std::make_shared<SecretOTARun>(config, device, pid, otaData, otaType, otaVersion, child,
                                            std::move(success), std::move(failure));
  secretOtaRuns().add(run);
  vanyxsdk_dispatch_async_on_main_thread([run] { run->begin(); });
}

size_t vanyxBLESecretOTARunsInFlight() {
  return secretOtaRuns().size();
}

}  // namespace vanyx
