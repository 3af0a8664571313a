#include "ble/extras/firmware/version_one_ota_run.h"

#include <algorithm>
#include <utility>

#include "ble/extras/firmware/ota_common.h"
#include "ble/extras/firmware/ota_run_table.h"
#include "ble/extras/firmware/ota_service.h"
#include "ble/frame/ble_device_error.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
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

VanyxBLEOTARunTable& versionOneRuns() {
  static NeverDestroyed<VanyxBLEOTARunTable> runs;
  return *runs;
}

// One version-one update; like the Security run it is owned by the table and works on the main queue.
class VersionOneOTARun : public std::enable_shared_from_this<VersionOneOTARun> {
 public:
  VersionOneOTARun(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device, Bytes image,
                   uint32_t otaType, std::string version, VanyxSuccessHandler success, VanyxFailureError failure)
      : config_(config),
        device_(device),
        uuid_(device ? device->uuid() : std::string()),
        image_(std::move(image)),
        otaType_(otaType),
        version_(std::move(version)),
        success_(std::move(success)),
        failure_(std::move(failure)) {}

  void begin();

 private:
  bool stopped() const;
  void step();
  void write();
  void next();
  void afterLoop();
  void pollResult();
  void finish(int64_t status);
  void fail(std::string_view analytics);
  void deliverFailure(const VanyxError& error);
  void end();
  // The link refused a write (its backlog is full): `step` runs again once it has room; a link that drops
  // first ends the update as a failed send.
  template <typename Step>
  void whenWritable(Step step) {
    ota_->whenWritable(mainQueue(), [weak = weak_from_this(), step = std::move(step)](
                                        const std::optional<VanyxError>& error) mutable {
      auto self = weak.lock();
      if (!self || self->ended_) return;
      if (error) return self->fail(kVanyxBLEOTASendFail);
      step(*self);
    });
  }
  template <typename Step>
  void after(const char* key, double seconds, Step step) {
    timers_.perform(key, secondsToDuration(seconds), [weak = weak_from_this(), step = std::move(step)]() mutable {
      if (auto self = weak.lock()) step(*self);
    });
  }

  std::weak_ptr<VanyxBLEBaseNewConfig> config_;
  VanyxBLEDevicePtr device_;
  const std::string uuid_;
  const Bytes image_;
  const uint32_t otaType_;
  const std::string version_;
  VanyxSuccessHandler success_;
  VanyxFailureError failure_;

  // Its own packet cutter: the process-wide one would mix two devices' images.
  VanyxBLEOTAService service_;
  std::shared_ptr<VanyxBLECharacteristic> ota_;
  std::string devId_;
  int32_t total_ = 0;
  int32_t index_ = 0;
  std::optional<Bytes> packet_;
  VanyxBLEOTAProgressThinner thinner_;
  MonoTime waitUntil_{};
  bool ended_ = false;  // a wait for room that ends after the run finds nothing to do
  DelayedCalls timers_{mainQueue()};
};

void VersionOneOTARun::begin() {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto registered = config_.lock() ? registry.findDeviceInfoWithUUID(uuid_) : nullptr;
  if (!registered) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} ==> device will ota use v1 method, Device is not find", uuid_);
    deliverFailure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEDeviceNotFoundCode));
    return end();
  }
  device_ = registered;
  const auto fields = registered->fields();
  ota_ = fields.otaCharacteristic;
  devId_ = fields.devId;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} ==> device will ota use v1 method, uuid: {}, otaType: {}, otaVersion: {}",
             fields.devId, uuid_, otaType_, version_);
  if (!ota_ || vanyxBLEOTAImageProblem(image_)) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> v1 ota -> no firmware characteristic or unusable image ({} bytes)",
               uuid_, image_.size());
    deliverFailure(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
    return end();
  }
  if (auto config = config_.lock()) {
    // The record of this update (the same as the Security run's when it handed the update over).
    auto event = config->otaEventService();
    event->freeDate = vanyxsdk_serverTimeIntervalSince1970();
    event->event = std::string(kVanyxBLEOTAEventId);
    // The Classic and Plus sessions name their record's type before they hand the update over.
    if (event->type.empty()) event->type = vanyxBLEOTAEventType(otaType_, fields.bleProtocolV);
    event->uuid = uuid_;
    event->firmwareSize = std::to_string(image_.size());
    event->firmwareVersion = version_;
    if (event->pid.empty()) event->pid = fields.pid;
    event->errorMsg.clear();
  }
  if (registry.otaStatusOf(uuid_) != VanyxBLEOTAStatusRunning) registry.addOtaStatusDevice(VanyxBLEOTAStatusRunning, uuid_);
  registry.updateDeviceInfo(uuid_, VanyxBLEDeviceStateUpgrading);
  total_ = service_.startOTA(image_);
  packet_ = service_.getSubPack();
  if (!packet_) return afterLoop();
  step();
}

bool VersionOneOTARun::stopped() const {
  auto config = config_.lock();
  if (!config || config->backgroudMode()) return true;
  if (VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_) == VanyxBLEOTAStatusFailed) return true;
  // Packets written to a dropped link are lost: the update stops there rather than at the end answer.
  auto peripheral = device_ ? device_->fields().peripheral : nullptr;
  return !peripheral || !peripheral->isConnected();
}

void VersionOneOTARun::step() {
  if (stopped()) return afterLoop();
  after("pace", kVanyxBLEVersionOneBeforeWrite, [](VersionOneOTARun& run) { run.write(); });
}

void VersionOneOTARun::write() {
  if (stopped()) return afterLoop();
  if (!ota_->writeData(*packet_, nullptr)) return whenWritable([](VersionOneOTARun& run) { run.write(); });
  if (index_ % 5 == 0) {
    after("pace", kVanyxBLEVersionOneAfterFifth, [](VersionOneOTARun& run) { run.next(); });
  } else {
    next();
  }
}

void VersionOneOTARun::next() {
  packet_ = service_.getSubPack();
  const float progress =
      total_ > 0 ? std::min(100.0f, static_cast<float>(index_) * 100.0f / static_cast<float>(total_)) : 100.0f;
  if (thinner_.take(progress)) vanyxBLEOTAPostProgress(devId_, progress);
  ++index_;
  if (!packet_) return afterLoop();
  step();
}

void VersionOneOTARun::afterLoop() {
  if (stopped()) return fail(kVanyxBLEOTASendFail);
  if (!ota_->writeData(service_.getStopOTAData(), nullptr)) {
    return whenWritable([](VersionOneOTARun& run) { run.afterLoop(); });
  }
  service_.stopOTA();
  waitUntil_ = Clock::monotonicNow() + secondsToDuration(vanyxBLEVersionOneResultWait());
  pollResult();
}

void VersionOneOTARun::pollResult() {
  const int64_t status = VanyxBLEStatusHandler::sharedInstance().getOTAStatus(uuid_);
  if (status == VanyxBLEOTAStatusEnded || status == VanyxBLEOTAStatusFailed) return finish(status);
  if (Clock::monotonicNow() >= waitUntil_) {
    // A device that stays connected and silent would keep the update waiting for ever.
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} ==> BLE upgrade got no end answer", uuid_);
    return fail(kVanyxBLEOTAResultFail);
  }
  after("result", kVanyxBLEVersionOneResultPoll, [](VersionOneOTARun& run) { run.pollResult(); });
}

void VersionOneOTARun::finish(int64_t status) {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  registry.removeOtaStatusDeviceWithKey(uuid_);
  VanyxBLEBaseNewConfig::updateOTADeviceStatus(uuid_);
  auto config = config_.lock();
  if (status != VanyxBLEOTAStatusEnded) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} ==> BLE upgrade failed", uuid_);
    return fail(kVanyxBLEOTAResultFail);
  }
  if (config) config->otaEvent(true, std::string());
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgress, Value(100));
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} ==> BLE upgrade success", uuid_);
  if (otaType_ == 0 && config) {
    if (auto handler = config->handlerDelegate()) handler->updateOTAVersion(device_, 0, version_);
  }
  failure_ = nullptr;
  if (auto success = std::exchange(success_, nullptr)) vanyxsdk_dispatch_async_on_main_thread(std::move(success));
  end();
}

void VersionOneOTARun::fail(std::string_view analytics) {
  timers_.cancelAll();
  if (auto config = config_.lock()) config->otaEvent(false, std::string(analytics));
  VanyxBLEStatusService::sharedInstance().removeOtaStatusDeviceWithKey(uuid_);
  VanyxBLEBaseNewConfig::updateOTADeviceStatus(uuid_);
  deliverFailure(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
  end();
}

void VersionOneOTARun::deliverFailure(const VanyxError& error) {
  success_ = nullptr;
  if (auto failure = std::exchange(failure_, nullptr)) {
    vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure), error] { failure(error); });
  }
}

void VersionOneOTARun::end() {
  ended_ = true;
  timers_.cancelAll();
  auto self = versionOneRuns().take(this);
  if (self) mainQueue()->async([self = std::move(self)] {});
}

}  // namespace

void vanyxBLEVersionOneOTARunStart(const std::shared_ptr<VanyxBLEBaseNewConfig>& config,
                                   const VanyxBLEDevicePtr& device, const Bytes& otaData, uint32_t otaType,
                                   const std::string& otaVersion, VanyxSuccessHandler success,
                                   VanyxFailureError failure) {
  auto run = std::make_shared<VersionOneOTARun>(config, device, otaData, otaType, otaVersion, std::move(success),
                                                std::move(failure));
  versionOneRuns().add(run);
  vanyxsdk_dispatch_async_on_main_thread([run] { run->begin(); });
}

size_t vanyxBLEVersionOneOTARunsInFlight() { return versionOneRuns().size(); }

}  // namespace vanyx
