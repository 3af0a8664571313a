#include "ble/extras/firmware/classic_ota_run.h"

#include <algorithm>
#include <utility>

#include "ble/extras/firmware/ota_common.h"
#include "ble/extras/firmware/ota_response.h"
#include "ble/extras/firmware/ota_run_table.h"
#include "ble/extras/firmware/update_ota_service.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/session/status_service.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr uint64_t kClassicOtaRequest = 12;
constexpr uint64_t kClassicOtaEnd = 18;
constexpr uint8_t kClassicOtaDataFrame = 14;

VanyxBLEOTARunTable& classicOtaRuns() {
  static NeverDestroyed<VanyxBLEOTARunTable> runs;
  return *runs;
}

// One update, owned by the table from its start to its outcome; it works on the main queue (answers of the
// session's commands and its timers arrive there; the service's notifications are hopped there).
class ClassicOTARun : public std::enable_shared_from_this<ClassicOTARun> {
 public:
  ClassicOTARun(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device, bool plus,
                std::string pid, Bytes image, uint32_t otaType, std::string version, VanyxSuccessHandler success,
                VanyxFailureError failure)
      : config_(config),
        device_(device),
        uuid_(device ? device->uuid() : std::string()),
        plus_(plus),
        pid_(std::move(pid)),
        image_(std::move(image)),
        otaType_(otaType),
        version_(std::move(version)),
        success_(std::move(success)),
        failure_(std::move(failure)) {}

  void begin();

 private:
  enum class Stage { request, service, data, ending, done };
  const char* name() const { return plus_ ? "VanyxBLEPlusNewConfig" : "VanyxBLEClassicNewConfig"; }
  std::weak_ptr<ClassicOTARun> weak() { return weak_from_this(); }
  template <typename Step>
  void later(Step step) {
    mainQueue()->async([weak = weak(), step = std::move(step)]() mutable {
      if (auto self = weak.lock()) step(*self);
    });
  }

  void onRequestAnswer(const Bytes& answer);
  void onRequestFailed();
  void handOver();
  void onServiceStarted(bool granted);
  void onServiceFailed(const std::optional<VanyxError>& error);
  void beginData();
  void sendPacket();
  void onAck(uint64_t seq, const Bytes& notification);
  void onPacketLost(uint64_t seq, bool writeFailed);
  void afterLoop();
  void pollResult();
  void finish();
  // Ends a run that had begun: analytics, registry back, 117 on the main thread.
  void fail(const std::string& analytics, std::string_view log);
  void refuse(const VanyxError& error);
  void deliverFailure(const VanyxError& error);
  void end();

  std::weak_ptr<VanyxBLEBaseNewConfig> config_;
  VanyxBLEDevicePtr device_;
  const std::string uuid_;
  const bool plus_;
  std::string pid_;
  const Bytes image_;
  const uint32_t otaType_;
  const std::string version_;
  VanyxSuccessHandler success_;
  VanyxFailureError failure_;

  Stage stage_ = Stage::request;
  std::string devId_;
  std::shared_ptr<VanyxBLECharacteristic> write_;
  std::shared_ptr<VanyxBLECharacteristic> notify_;
  DelayedCalls timers_{mainQueue()};
  int32_t total_ = 0;
  int64_t index_ = 0;
  std::optional<Bytes> packet_;
  uint64_t packetSeq_ = 0;
  std::string message_;
  MonoTime waitUntil_{};
  VanyxBLEOTAProgressThinner thinner_;
};

void ClassicOTARun::begin() {
  auto config = config_.lock();
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto registered = config ? registry.findDeviceInfoWithUUID(uuid_) : nullptr;
  if (!registered) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} {} ==> Device is not find", __func__, name());
    return refuse(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEDeviceNotFoundCode));
  }
  device_ = registered;
  const auto fields = registered->fields();
  if (fields.state != VanyxBLEDeviceStateConnected) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} ==> deviceInfo state is not actived", name());
    return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  }
  if (!fields.otaCharacteristic) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> no firmware characteristic", uuid_);
    return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  }
  if (auto problem = vanyxBLEOTAImageProblem(image_)) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> {} ({} bytes)", uuid_, *problem, image_.size());
    return refuse(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  }
  if (pid_.empty()) pid_ = fields.pid;
  devId_ = fields.devId;
  write_ = fields.writeCharacteristic;
  notify_ = fields.notifyCharacteristic;
  {
    auto event = config->otaEventService();
    event->freeDate = vanyxsdk_serverTimeIntervalSince1970();
    event->event = std::string(kVanyxBLEOTAEventId);
    event->uuid = uuid_;
    event->pid = pid_;
    event->firmwareSize = std::to_string(image_.size());
    event->firmwareVersion = version_;
    event->errorMsg.clear();
    event->type = plus_ ? "ble_ota_v1_plus" : std::string();
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> sendOTA -> image {} bytes, type {}, version {}", uuid_,
             image_.size(), otaType_, version_);
  registry.addOtaStatusDevice(VanyxBLEOTAStatusRunning, uuid_);
  registry.updateDeviceInfo(uuid_, VanyxBLEDeviceStateUpgrading);
  if (!plus_) {
    auto codec = config->cryptologyManager();
    VanyxBLEUpdateOTAService::sharedInstance().setSessionKeyHex(codec ? codec->sessionKeyHex() : std::string());
  }
  // A device that never answers the request would hold the update for ever: its command is bounded.
  config->publishCommandWithDeviceInfo(
      registered, kClassicOtaRequest, Bytes{}, kVanyxBLEOTARequestTimeout,
      [weak = weak()](const Bytes& answer) {
        if (auto self = weak.lock()) self->onRequestAnswer(answer);
      },
      [weak = weak()](const VanyxError&) {
        if (auto self = weak.lock()) self->onRequestFailed();
      });
}

void ClassicOTARun::onRequestFailed() {
  if (stage_ != Stage::request) return;
  fail(std::string(kVanyxBLEOTADeviceStateFail), "BLE ota request failed");
}

void ClassicOTARun::onRequestAnswer(const Bytes& answer) {
  if (stage_ != Stage::request) return;
  if (plus_) return handOver();
  const auto model = VanyxBLEOTAResponse::modelWithReqData(answer);
  const uint32_t version = model.otaVersionValue();
  auto config = config_.lock();
  if (version < 3) {
    if (config) config->otaEventService()->type = "ble_ota_v1";
    return handOver();
  }
  if (config) config->otaEventService()->type = "ble_ota_v1_pro";
  if (!model.isAllowUpdate || model.packetSize <= 0) {
    // A packet size of 0 cannot cut the image: it ends as a refusal does, before any image byte goes out.
    return fail(std::string(kVanyxBLEOTADeviceStateFail), "BLE ota device refuse upgrade");
  }
  stage_ = Stage::service;
  VanyxBLEUpdateOTAService::sharedInstance().startOTAWithUUID(
      uuid_, pid_, image_, model,
      [weak = weak()](bool granted) {
        if (auto self = weak.lock()) self->later([granted](ClassicOTARun& run) { run.onServiceStarted(granted); });
      },
      [weak = weak()](const std::optional<VanyxError>& error) {
        if (auto self = weak.lock()) self->later([error](ClassicOTARun& run) { run.onServiceFailed(error); });
      });
}

void ClassicOTARun::handOver() {
  stage_ = Stage::done;
  auto config = config_.lock();
  if (!config) return end();
  // The version-one sender takes the whole update over (status and state stay as this run set them).
  config->sendVersionOneOTAPackWithDeviceInfo(device_, image_, otaType_, version_, std::move(success_),
                                              std::move(failure_));
  end();
}

void ClassicOTARun::onServiceFailed(const std::optional<VanyxError>& error) {
  if (stage_ != Stage::service) return;
  fail(error ? error->message : std::string(), "BLE ota upgrade fail 3");
}

void ClassicOTARun::onServiceStarted(bool granted) {
  if (stage_ != Stage::service) return;
  if (!granted) return fail(std::string(kVanyxBLEOTAOffsetIndexFailMessage), "BLE ota upgrade fail 2");
  if (VanyxBLEUpdateOTAService::sharedInstance().dataOffset() > static_cast<int64_t>(image_.size())) {
    // The device's offset has the last word, but one past the end would leave nothing sensible to send.
    return fail(std::string(kVanyxBLEOTAOffsetIndexFailMessage), "BLE ota granted offset past the image");
  }
  beginData();
}

void ClassicOTARun::beginData() {
  stage_ = Stage::data;
  message_ = std::string(kVanyxBLEOTASendFail);
  auto& service = VanyxBLEUpdateOTAService::sharedInstance();
  total_ = service.startOTA(image_);
  packet_ = service.getSubPack();
  index_ = service.getStorageLength();
  if (!packet_) return afterLoop();
  sendPacket();
}

void ClassicOTARun::sendPacket() {
  if (VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_) == VanyxBLEOTAStatusFailed) return afterLoop();
  const uint64_t seq = ++packetSeq_;
  timers_.perform("ack", secondsToDuration(kVanyxBLEOTAPacketTimeout), [weak = weak(), seq] {
    if (auto self = weak.lock()) self->onPacketLost(seq, false);
  });
  VanyxBLEUpdateOTAService::sharedInstance().handleWriteWithData(
      *packet_, kClassicOtaDataFrame, write_, notify_,
      [weak = weak(), seq](const Bytes& notification) {
        if (auto self = weak.lock()) {
          self->later([seq, notification](ClassicOTARun& run) { run.onAck(seq, notification); });
        }
      },
      [weak = weak(), seq](const VanyxError&) {
        if (auto self = weak.lock()) self->later([seq](ClassicOTARun& run) { run.onPacketLost(seq, true); });
      });
}

void ClassicOTARun::onAck(uint64_t seq, const Bytes& notification) {
  if (stage_ != Stage::data || seq != packetSeq_) return;
  timers_.cancel("ack");
  // The first notification after the packet decides; one too short to hold the fourth byte is negative.
  const bool accepted = notification.size() >= 4 && (notification[3] & 0xF0) == 0;
  if (!accepted) {
    message_ = std::string(kVanyxBLEOTAAckFail);
    VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(VanyxBLEOTAStatusFailed, uuid_);
    return afterLoop();
  }
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "【======== get currect ota data packet is ::: {}",
             vanyxsdk_hexString(notification));
  if (!VanyxBLEStatusHandler::sharedInstance().isOTA(uuid_)) return afterLoop();
  packet_ = VanyxBLEUpdateOTAService::sharedInstance().getSubPack();
  const float progress =
      total_ > 0 ? std::min(100.0f, static_cast<float>(index_) * 100.0f / static_cast<float>(total_)) : 100.0f;
  if (thinner_.take(progress)) vanyxBLEOTAPostProgress(devId_, progress);
  ++index_;
  if (!packet_) return afterLoop();
  sendPacket();
}

void ClassicOTARun::onPacketLost(uint64_t seq, bool writeFailed) {
  if (stage_ != Stage::data || seq != packetSeq_) return;
  timers_.cancel("ack");
  if (writeFailed) message_ = std::string(kVanyxBLEOTASendFail);
  VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(VanyxBLEOTAStatusFailed, uuid_);
  afterLoop();
}

void ClassicOTARun::afterLoop() {
  auto& service = VanyxBLEUpdateOTAService::sharedInstance();
  if (VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_) == VanyxBLEOTAStatusFailed) {
    service.stopOTA();
    return fail(message_, "BLE ota packets failed");
  }
  auto config = config_.lock();
  if (!config) {
    service.stopOTA();
    return fail(message_, "BLE ota session gone");
  }
  // The service keeps listening until the end answer came: its notifications carry that answer.
  stage_ = Stage::ending;
  service.setIsEndingOTA(true);
  const double wait = vanyxBLEVersionOneResultWait();
  config->publishCommandWithDeviceInfo(
      device_, kClassicOtaEnd, Bytes{}, wait,
      [uuid = uuid_](const Bytes& answer) {
        VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(
            vanyxsdk_hexString(answer) == "aa55ff01" ? VanyxBLEOTAStatusEnded : VanyxBLEOTAStatusFailed, uuid);
      },
      [](const VanyxError&) {});
  waitUntil_ = Clock::monotonicNow() + secondsToDuration(wait);
  pollResult();
}

void ClassicOTARun::pollResult() {
  if (stage_ != Stage::ending) return;
  const int64_t status = VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_);
  if (status == VanyxBLEOTAStatusEnded || status == VanyxBLEOTAStatusFailed) return finish();
  if (Clock::monotonicNow() >= waitUntil_) {
    // A device that stays connected and silent would keep the update waiting for ever.
    VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(VanyxBLEOTAStatusFailed, uuid_);
    return finish();
  }
  timers_.perform("result", secondsToDuration(kVanyxBLEClassicResultPoll), [weak = weak()] {
    if (auto self = weak.lock()) self->pollResult();
  });
}

void ClassicOTARun::finish() {
  const int64_t status = VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_);
  VanyxBLEUpdateOTAService::sharedInstance().stopOTA();
  if (auto config = config_.lock()) config->removeCMDTokenWithType(kClassicOtaEnd);
  if (status != VanyxBLEOTAStatusEnded) return fail(std::string(kVanyxBLEOTAResultFail), "BLE ota upgrade fail 1");
  stage_ = Stage::done;
  timers_.cancelAll();
  auto& registry = VanyxBLEStatusService::sharedInstance();
  registry.removeOtaStatusDeviceWithKey(uuid_);
  VanyxBLEBaseNewConfig::updateOTADeviceStatus(uuid_);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "BLE ota upgrade success");
  auto config = config_.lock();
  if (config) {
    config->otaEvent(true, std::string());
    config->disconnectWithDeviceInfo(device_, nullptr, nullptr);
  }
  vanyxBLEOTAPostProgress(devId_, 100);
  if (config) {
    if (auto handler = config->handlerDelegate()) handler->updateOTAVersion(device_, otaType_, version_);
  }
  failure_ = nullptr;
  if (auto success = std::exchange(success_, nullptr)) vanyxsdk_dispatch_async_on_main_thread(std::move(success));
  end();
}

void ClassicOTARun::fail(const std::string& analytics, std::string_view log) {
  VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> {}", uuid_, log);
  stage_ = Stage::done;
  timers_.cancelAll();
  if (auto config = config_.lock()) config->otaEvent(false, analytics);
  VanyxBLEStatusService::sharedInstance().removeOtaStatusDeviceWithKey(uuid_);
  VanyxBLEBaseNewConfig::updateOTADeviceStatus(uuid_);
  deliverFailure(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  end();
}

void ClassicOTARun::refuse(const VanyxError& error) {
  stage_ = Stage::done;
  deliverFailure(error);
  end();
}

void ClassicOTARun::deliverFailure(const VanyxError& error) {
  success_ = nullptr;
  if (auto failure = std::exchange(failure_, nullptr)) {
    vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure), error] { failure(error); });
  }
}

void ClassicOTARun::end() {
  timers_.cancelAll();
  auto self = classicOtaRuns().take(this);
  if (self) mainQueue()->async([self = std::move(self)] {});
}

}  // namespace

void vanyxBLEClassicOTARunStart(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                                bool plus, const std::string& pid, const Bytes& otaData, uint32_t otaType,
                                const std::string& otaVersion, VanyxSuccessHandler success,
                                VanyxFailureError failure) {
  auto run = std::make_shared<ClassicOTARun>(config, device, plus, pid, otaData, otaType, otaVersion,
                                             std::move(success), std::move(failure));
  classicOtaRuns().add(run);
  vanyxsdk_dispatch_async_on_main_thread([run] { run->begin(); });
}

size_t vanyxBLEClassicOTARunsInFlight() { return classicOtaRuns().size(); }

}  // namespace vanyx
