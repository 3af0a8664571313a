#include "pairing/activators/sub_device_activator_service.h"

#include <fmt/format.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "pairing/activators/sub_device_messages.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"

namespace vanyx {

namespace {
constexpr auto kSubDeviceRetryInterval = std::chrono::seconds(2);
constexpr int64_t kDeviceTypeSigMeshSubDevice = 12;

std::string textMember(const Value& dict, const char* key) {
  return dict.is_object() ? vanyxsdk_toString(dict.value(key, Value())) : std::string();
}

}  // namespace

VanyxSubDeviceActivatorService::VanyxSubDeviceActivatorService() = default;
VanyxSubDeviceActivatorService::~VanyxSubDeviceActivatorService() = default;

VanyxActivatorApiService& VanyxSubDeviceActivatorService::apiService() {
  if (!apiService_) apiService_ = std::make_shared<VanyxActivatorApiService>();
  return *apiService_;
}

double VanyxSubDeviceActivatorService::elapsed() const {
  if (!startTime_) return 0;
  return std::chrono::duration<double>(Clock::monotonicNow() - *startTime_).count();
}

void VanyxSubDeviceActivatorService::beginRun(const std::string& gwId, double timeout, ResultHandler handler) {
  delayed_.cancelAll();
  ++generation_;
  stopped_ = false;
  gwId_ = gwId;
  freeDate_ = Clock::wallNow();
  startTime_ = Clock::monotonicNow();
  timeout_ = timeout;
  type_ = std::string(kVanyxSubDeviceActivatorType);
  activateResHandler_ = std::move(handler);
  if (pairMgr_) pairMgr_->setType(type_);
}

void VanyxSubDeviceActivatorService::activeSubDeviceWithGwId(const std::string& gwId, double timeout,
                                                             const Value& extensions, ResultHandler handler) {
  subDeviceType_ = VanyxSubDeviceKindOpenSearch;
  autoSearch_ = extensions.is_object() && vanyxsdk_toBool(extensions.value("autoSearch", Value(false)));
  beginRun(gwId, timeout, std::move(handler));
  activeSubDeviceRequest(generation_);
}

void VanyxSubDeviceActivatorService::activeSubDeviceWithGwId(const std::string& gwId, const std::string& installCode,
                                                             const std::string& mac, int64_t subDeviceType,
                                                             double timeout, ResultHandler handler) {
  installCode_ = installCode;
  mac_ = mac;
  subDeviceType_ = subDeviceType;
  beginRun(gwId, timeout, std::move(handler));
  activeInstallCodeRequest(generation_);
}

void VanyxSubDeviceActivatorService::activeSubDevicesWithGwId(const std::string& gwId, const Value& installCodes,
                                                              int64_t subDeviceType, double timeout,
                                                              ResultHandler handler) {
  installCodes_ = installCodes;
  subDeviceType_ = subDeviceType;
  beginRun(gwId, timeout, std::move(handler));
  activeInstallCodeRequest(generation_);
}

void VanyxSubDeviceActivatorService::failAtOnce(const std::string& why) {
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxSubDeviceActivatorService: {}", why);
  delayed_.cancelAll();
  ++generation_;
  stopped_ = true;
  isPairing_ = false;
  startTime_.reset();
  report(Value(), vanyxsdk_errorWithErrorCode(1501, why), VanyxPairingStepFailedBeforeFound);
}

void VanyxSubDeviceActivatorService::activeSubDeviceRequest(uint64_t generation) {
  if (!isCurrent(generation) || isTimeout()) return;
  device_ = VanyxSmartDevice::deviceWithDeviceId(gwId_);
  auto gateway = device_ ? device_->deviceModel() : nullptr;
  if (!gateway) {
    failAtOnce("gateway not found");
    return;
  }
  if (!autoSearch_ && pointHelper_) pointHelper_->pairStartWithAttributes(Value{{"type", std::string(kVanyxSubDeviceActivatorType)}});
  subDevs_.clear();
  identifier_ = vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
  device_->addDelegate(weak_from_this(), kVanyxProtocolSubDeviceLimit);
  isPairing_ = true;
  std::weak_ptr<VanyxSubDeviceActivatorService> weak = weak_from_this();
  if (!pairMgr_) return;
  pairMgr_->pairingSubDeviceWithGwId(
      gwId_, startMessage(), gateway->localKey(), gateway->pv(),
      [weak, generation] {
        auto self = weak.lock();
        if (self && self->isCurrent(generation)) self->opened(true);
      },
      [weak, generation](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->delayed_.perform("request", kSubDeviceRetryInterval, [weak, generation] {
          if (auto again = weak.lock()) again->activeSubDeviceRequest(generation);
        });
      });
}

void VanyxSubDeviceActivatorService::activeInstallCodeRequest(uint64_t generation) {
  if (!isCurrent(generation) || isTimeout()) return;
  subDevs_.clear();
  // The open search has its own start; this path is for the kinds that name their devices.
  if (subDeviceType_ == VanyxSubDeviceKindOpenSearch) {
    failAtOnce("You should use the method: -[VanyxSmartActivator activeSubDeviceWithGwId:timeout:]");
    return;
  }
  auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(gwId_);
  if (!gateway) {
    failAtOnce("gateway not found");
    return;
  }
  if (pointHelper_) pointHelper_->pairStartWithAttributes(Value{{"type", std::string(kVanyxSubDeviceActivatorType)}});
  std::weak_ptr<VanyxSubDeviceActivatorService> weak = weak_from_this();
  if (!pairMgr_) return;
  pairMgr_->publishMqttMsg(
      startMessage(), kVanyxProtocolSubDeviceInstallCode, gwId_, gateway->localKey(), gateway->pv(),
      [weak, generation] {
        auto self = weak.lock();
        if (self && self->isCurrent(generation)) self->opened(false);
      },
      [weak, generation](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->delayed_.perform("request", kSubDeviceRetryInterval, [weak, generation] {
          if (auto again = weak.lock()) again->activeInstallCodeRequest(generation);
        });
      });
}

void VanyxSubDeviceActivatorService::opened(bool observeBindFailures) {
  step_ = "act_sub_dev";
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, Value{{"type", type_}},
                                                Value{{"step", step_}}, "begin", identifier_);
  std::weak_ptr<VanyxSubDeviceActivatorService> weak = weak_from_this();
  auto observer = [weak](const Notification& n) {
    if (auto self = weak.lock()) self->zigbeeSubDeviceActive(n.object);
  };
  addDeviceObserver_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationZigbeeAddDevice), observer);
  if (observeBindFailures) {
    bindObserver_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationSubDeviceBind), observer);
  } else {
    bindObserver_.reset();
  }
  searchSubDevice(generation_);
}

void VanyxSubDeviceActivatorService::searchSubDevice(uint64_t generation) {
  if (!isCurrent(generation)) return;
  if (isTimeout()) {
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxSubDeviceActivatorService: search zigbee sub device timeout");
    return;
  }
  std::weak_ptr<VanyxSubDeviceActivatorService> weak = weak_from_this();
  delayed_.perform("watchdog", kSubDeviceRetryInterval, [weak, generation] {
    if (auto self = weak.lock()) self->searchSubDevice(generation);
  });
}

bool VanyxSubDeviceActivatorService::isTimeout() {
  if (!startTime_ || !(timeout_ <= 0 || elapsed() > timeout_)) return false;
  const bool active = !stopped_;
  stopActiveSubDeviceWithGwId(gwId_);
  if (active) {
    report(Value(), VanyxActivatorLogTrack::vanyxsdk_activatorEventErrorWithType(type_, errorCode_),
           VanyxPairingStepTimeout);
  }
  return true;
}

void VanyxSubDeviceActivatorService::zigbeeSubDeviceActive(const Value& object) {
  if (stopped_) return;
  const VanyxSubDeviceReport report = vanyxsdk_subDeviceReport(object);
  // A report of another gateway is not this run's.
  if (report.kind == VanyxSubDeviceReport::Kind::Other || report.gwId != gwId_) return;
  const uint64_t generation = generation_;
  std::weak_ptr<VanyxSubDeviceActivatorService> weak = weak_from_this();
  if (report.kind == VanyxSubDeviceReport::Kind::BindFailed) {
    if (!subDevs_.insert(report.uuid).second) return;
    apiService().getSubDeviceBindResult(
        gwId_, report.uuid, report.errorCode,
        [weak, generation, object](const Value& answer) {
          auto self = weak.lock();
          if (!self || !self->isCurrent(generation)) return;
          // The gateway's own error when the cloud left the decision to it ("relyCloud"), else the cloud's.
          const Value& source = object.contains("relyCloud") ? object : answer;
          const VanyxError error =
              vanyxsdk_errorWithCodeString(textMember(source, "errorCode"), textMember(source, "errorMsg"), source);
          self->step_ = "sub_dev_recv";
          self->report(Value(), error, VanyxPairingStepActivated);
        },
        [](const VanyxError&) {});
    return;
  }
  if (!subDevs_.insert(report.devId).second) return;
  step_ = "sub_dev_recv";
  // The message service files the sub-device in the device cache before it posts; read it after that write.
  VanyxPairingDeviceSync::afterDeviceCacheWrites([weak, generation, devId = report.devId] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) return;
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    if (model && model->deviceType() == kDeviceTypeSigMeshSubDevice) {
      self->type_ = std::string(kVanyxSigMeshSubDeviceActivatorType);
    }
    self->report(model ? model->originJson() : Value(), std::nullopt, VanyxPairingStepActivated);
  });
}

void VanyxSubDeviceActivatorService::didReceiveCustomMessage(VanyxSmartDevice& /*device*/,
                                                             const VanyxSmartMQTTMessageModel& message) {
  // Limit messages of other devices reach every listener of the protocol; only the run's gateway counts.
  const auto code = vanyxsdk_subDeviceLimitCode(message);
  if (stopped_ || !code || *code == 0 || message.devId != gwId_) return;
  if (*code == 1) {
    errorCode_ = 201;
    step_ = std::string(kVanyxActivatorStepDevOverLimit);
  } else {
    errorCode_ = 1501;
  }
  report(Value(), vanyxsdk_pcErrorWithCode(errorCode_, kVanyxSubDevicesOverLimit), VanyxPairingStepFailedBeforeFound);
  stopActiveSubDeviceWithGwId(message.devId);
}

void VanyxSubDeviceActivatorService::stopSubDeviceActive() { stopActiveSubDeviceWithGwId(gwId_); }

void VanyxSubDeviceActivatorService::stopActiveSubDeviceWithGwId(const std::string& gwId) {
  addDeviceObserver_.reset();
  bindObserver_.reset();
  // A run is stopped once. The front stops its run and then resets, and a time-out stops it again: a second
  // stop message, sent after a newer run (of this front or another) has opened the gateway's window, would
  // arrive behind that run's start and close its window.
  if (stopped_) {
    delayed_.cancelAll();
    return;
  }
  if (auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(gwId); gateway && pairMgr_) {
    const int64_t protocol = subDeviceType_ == VanyxSubDeviceKindOpenSearch ? kVanyxProtocolSubDeviceSearch
                                                                            : kVanyxProtocolSubDeviceInstallCode;
    pairMgr_->publishMqttMsg(stopMessage(), protocol, gwId, gateway->localKey(), gateway->pv(), nullptr, nullptr);
  }
  delayed_.cancelAll();
  if (startTime_ && isPairing_ && !autoSearch_ && pointHelper_) {
    const std::string now = VanyxActivatorLogTrack::currentTimeText();
    if (timeout_ <= 0 || elapsed() > timeout_) {
      pointHelper_->pairFailWithAttributes(Value{
          {"step", 4}, {"type", type_}, {"currentTime", now}, {"errorCode", "1512"}, {"errorMsg", "Time Out"}});
    } else {
      VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxSubDeviceActivatorService: stop active zigbee sub device");
      const double seconds = std::chrono::duration<double>(Clock::wallNow() - freeDate_).count();
      pointHelper_->pairCancelWithAttributes(
          Value{{"type", type_}, {"currentTime", now}, {"time", fmt::format("{:.0f}", seconds)}});
    }
  }
  isPairing_ = false;
  startTime_.reset();
  stopped_ = true;
  ++generation_;
}

void VanyxSubDeviceActivatorService::pairingWithResult(const Value& result, const std::optional<VanyxError>& error,
                                                       uint64_t step) {
  report(result, error, static_cast<int64_t>(step));
}

void VanyxSubDeviceActivatorService::report(const Value& result, const std::optional<VanyxError>& error, int64_t step) {
  if (pairMgr_) pairMgr_->setType(type_);
  if (activateResHandler_) activateResHandler_(result, error, step);
}

Value VanyxSubDeviceActivatorService::startMessage() const {
  switch (subDeviceType_) {
    case VanyxSubDeviceKindInstallCode:
      return Value{{"reqType", "snd_install_code"}, {"mac", mac_}, {"installCode", installCode_}, {"time", timeout_}};
    case VanyxSubDeviceKindMac:
      return Value{{"reqType", "device_add_with_mac"}, {"mac", mac_}, {"time", timeout_}};
    case VanyxSubDeviceKindInstallCodeList: {
      const Value codes = installCodes_.is_array() ? installCodes_ : Value::array();
      return Value{{"reqType", "scan_code"},
                   {"data", {{"install_codes", codes}, {"time", timeout_}, {"type", 1}, {"all_num", codes.size()}}}};
    }
    default:
      return Value{{"type", 0}, {"time", timeout_}, {"ble_safe_v2", true}};
  }
}

Value VanyxSubDeviceActivatorService::stopMessage() const {
  switch (subDeviceType_) {
    case VanyxSubDeviceKindInstallCode:
      return Value{{"reqType", "snd_install_code"}, {"mac", mac_}, {"installCode", installCode_}, {"time", 0}};
    case VanyxSubDeviceKindMac:
      return Value{{"reqType", "device_add_with_mac"}, {"mac", mac_}, {"time", 0}};
    case VanyxSubDeviceKindInstallCodeList:
      return Value{{"time", 0}};
    default:
      return Value{{"type", 0}, {"time", 0}, {"ble_safe_v2", true}};
  }
}

}  // namespace vanyx
