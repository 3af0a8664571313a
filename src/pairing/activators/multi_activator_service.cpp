#include "pairing/activators/multi_activator_service.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "device/paired_device_take_back.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "home/api/device_model_home.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/front/paired_device_list.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {
constexpr auto kMultiRetryInterval = std::chrono::seconds(2);
constexpr auto kReportDelay = std::chrono::seconds(1);

struct DomesticCheck {
  std::mutex mutex;
  std::function<bool()> check;
};

DomesticCheck& domesticCheck() {
  static DomesticCheck* holder = new DomesticCheck();
  return *holder;
}

bool isDomesticApp() {
  auto& holder = domesticCheck();
  std::lock_guard lock(holder.mutex);
  return holder.check && holder.check();
}

}  // namespace

VanyxMultiActivatorService::VanyxMultiActivatorService() = default;
VanyxMultiActivatorService::~VanyxMultiActivatorService() = default;

void VanyxMultiActivatorService::setDomesticAppCheck(std::function<bool()> check) {
  auto& holder = domesticCheck();
  std::lock_guard lock(holder.mutex);
  holder.check = std::move(check);
}

VanyxActivatorApiService& VanyxMultiActivatorService::apiService() {
  if (!apiService_) apiService_ = std::make_shared<VanyxActivatorApiService>();
  return *apiService_;
}

std::string VanyxMultiActivatorService::managerType() const { return pairMgr_ ? pairMgr_->type() : std::string(); }

int64_t VanyxMultiActivatorService::homeId() {
  if (homeIdSource_) {
    if (auto answer = homeIdSource_()) homeId_ = *answer;
  }
  return homeId_;
}

void VanyxMultiActivatorService::startMultiActivatorWithSSID(const std::string& ssid, const std::string& password,
                                                             const std::string& registerString, double timeout) {
  stopMultiActivator();
  ++generation_;
  running_ = true;
  freeDate_ = Clock::wallNow();
  startTime_ = Clock::monotonicNow();
  timeout_ = timeout > 0 ? timeout : kDefaultTimeout;
  VanyxSmartPairConfiguration config;
  config.ssid = ssid;
  config.password = password;
  config.token = registerString;
  logTrackConfiguration_ = std::make_shared<VanyxSmartLogTrackConfiguration>();
  logTrackConfiguration_->type = std::string(kVanyxMultiActivatorType);
  logTrackConfiguration_->delegate = weak_from_this();
  loggedDevIds_.clear();
  unfinished_.clear();
  std::weak_ptr<VanyxMultiActivatorService> weak = weak_from_this();
  gatewayAdded_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationGatewayListAdded), [weak](const Notification& n) {
        auto self = weak.lock();
        if (!self || !n.object.is_object()) return;
        self->pointWithSuccessDevId(vanyxsdk_toString(n.object.value("gwId", Value())));
      });
  if (!pairMgr_) return;
  pairMgr_->setLogTrackConfiguration(logTrackConfiguration_);
  pairMgr_->setIsPairing(true);
  pairMgr_->startPairingWithConfiguration(config, VanyxActivatorModeEZMulti, weak);
}

void VanyxMultiActivatorService::stopMultiActivator() {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxMultiActivatorService :stop ConfigWiFi");
  running_ = false;
  ++generation_;
  unfinished_.clear();
  delayed_.cancelAll();
  gatewayAdded_.reset();
  if (pointHelper_) pointHelper_->finishPoint();
  if (pairMgr_) {
    pairMgr_->stopConfigWiFi();
    pairMgr_->setIsPairing(false);
  }
}

bool VanyxMultiActivatorService::isTimeout() {
  const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - startTime_).count();
  const bool timedOut = elapsed > timeout_;
  const bool succeeded = pairMgr_ && pairMgr_->hasSuccess();
  if (timedOut && running_ && !succeeded) {
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxMultiActivatorService: timeout");
    auto error = VanyxActivatorLogTrack::vanyxsdk_activatorEventErrorWithType(managerType(), kVanyxActivatorTimeoutCode);
    pairingWithResult(Value(), error, VanyxPairingStepTimeout);
    stopMultiActivator();
  }
  return timedOut;
}

bool VanyxMultiActivatorService::respondsTo(VanyxPairingHandlerOp op) const {
  switch (op) {
    case VanyxPairingHandlerOp::pollingDeviceWithToken:
    case VanyxPairingHandlerOp::pairingWithResult:
    case VanyxPairingHandlerOp::deviceDataUpdate:
    case VanyxPairingHandlerOp::meshSubDeviceDataUpdate:
    case VanyxPairingHandlerOp::pairingError:
      return true;
    default:
      return false;
  }
}

void VanyxMultiActivatorService::searchDevice() {
  if (pairMgr_) pairMgr_->searchDevices();
}

void VanyxMultiActivatorService::pollingDeviceWithToken(const std::string& token, std::function<void()> retry,
                                                        VanyxPairSuccessDeviceBlock success,
                                                        VanyxPairErrorDeviceBlock failure) {
  if (!running_ || isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxMultiActivatorService new device");
  const uint64_t generation = generation_;
  std::weak_ptr<VanyxMultiActivatorService> weak = weak_from_this();
  apiService().getDeviceListWithToken(
      token,
      [weak, generation, retry, success, failure](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->step_ = "token";
        const VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(result);
        if (retry && list.empty()) {
          retry();
          return;
        }
        // Every success entry first, then every error entry; a block may end the run.
        for (const auto& device : list.successDevices) {
          if (success && self->isCurrent(generation)) success(device);
        }
        for (const auto& device : list.errorDevices) {
          if (failure && self->isCurrent(generation)) failure(device);
        }
        if (!self->isCurrent(generation)) return;
        self->delayed_.perform("search", kMultiRetryInterval, [weak] {
          if (auto again = weak.lock()) again->searchDevice();
        });
      },
      [self = shared_from_this(), generation, retry](const VanyxError& error) {
        if (!self->isCurrent(generation)) return;
        self->step_ = std::string(kVanyxActivatorStepTokenFailure);
        self->postFullLink(Value{{"type", self->managerType()}, {"identifier", self->identifier_}, {"errorCode", error.code}});
        if (retry) retry();
      });
}

void VanyxMultiActivatorService::pairingWithResult(const Value& result, const std::optional<VanyxError>& error,
                                                   uint64_t step) {
  noteRunDevice(result, error, step);
  if (ezResult_) ezResult_(result, error, step);
}

void VanyxMultiActivatorService::noteRunDevice(const Value& result, const std::optional<VanyxError>& error,
                                               uint64_t step) {
  if (!running_ || error || !result.is_object()) return;
  const std::string devId = vanyxsdk_toString(result.value("id", result.value("devId", Value(""))));
  if (devId.empty()) return;
  if (step == VanyxPairingStepActivated) {
    unfinished_.erase(devId);
    return;
  }
  if (step != VanyxPairingStepFound || unfinished_.count(devId)) return;
  // Found before the run's record refresh: a device already in the cache was the home's before this run.
  if (VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return;
  unfinished_.insert(devId);
}

void VanyxMultiActivatorService::takeBackUnfinishedDevices() {
  if (!running_) return;  // an ended run (its time-out) left its devices as they were
  for (const auto& devId : std::exchange(unfinished_, {})) vanyxsdk_takeBackPairedDevice(devId, "VanyxMultiActivatorService");
}

void VanyxMultiActivatorService::deviceDataUpdate(const std::string& devId) { deviceDataUpdate(devId, generation_); }

void VanyxMultiActivatorService::deviceDataUpdate(const std::string& devId, uint64_t generation) {
  if (!isCurrent(generation) || isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxMultiActivatorService: deviceDataUpdate {}", devId);
  std::weak_ptr<VanyxMultiActivatorService> weak = weak_from_this();
  const Value userInfo{{"ctId", identifier_}, {"bizDM", std::string(kVanyxDeviceConfigAddBizDomain)}};
  vanyxsdk_syncDeviceInfoWithDevId(
      devId, homeId(), userInfo,
      [weak, generation, devId] {
        // The home cache files the record on its queue; read it once that write has run.
        VanyxPairingDeviceSync::afterDeviceCacheWrites([weak, generation, devId] {
          auto self = weak.lock();
          if (!self || !self->isCurrent(generation)) return;
          VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxMultiActivatorService: deviceDataUpdate success");
          auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
          auto model = device ? device->deviceModel() : nullptr;
          self->step_ = "update_device";
          const Value origin = model ? model->originJson() : Value();
          self->delayed_.perform("report", kReportDelay, [weak, generation, origin] {
            auto again = weak.lock();
            if (again && again->isCurrent(generation)) again->pairingWithResult(origin, std::nullopt, VanyxPairingStepActivated);
          });
          if (model && model->protocolAttribute() > 0) VanyxPairingDeviceSync::getSubDeviceListFromCloud(devId);
        });
      },
      [self = shared_from_this(), generation, devId](const VanyxError&) {
        if (!self->isCurrent(generation)) return;
        self->step_ = std::string(kVanyxActivatorStepUpdateDeviceFailure);
        self->postFullLink(Value{{"type", self->managerType()}});
        std::weak_ptr<VanyxMultiActivatorService> weak = self;
        self->delayed_.perform("update", kMultiRetryInterval, [weak, generation, devId] {
          if (auto again = weak.lock()) again->deviceDataUpdate(devId, generation);
        });
      });
}

void VanyxMultiActivatorService::meshSubDeviceDataUpdateWithMeshId(const std::string& meshId, const std::string& devId,
                                                                   const std::optional<VanyxError>& error) {
  if (!running_ || isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxMultiActivatorService: deviceDataUpdate {}", devId);
  const uint64_t generation = generation_;
  std::weak_ptr<VanyxMultiActivatorService> weak = weak_from_this();
  VanyxPairingDeviceSync::syncSubDeviceInfoWithGatewayId(
      meshId, devId,
      [weak, generation, devId, error](const std::shared_ptr<VanyxSmartDeviceModel>&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxActivatorService: deviceDataUpdate success");
        auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
        auto model = device ? device->deviceModel() : nullptr;
        self->pairingWithResult(model ? model->originJson() : Value(), error, VanyxPairingStepActivated);
      },
      nullptr);
}

void VanyxMultiActivatorService::pointWithSuccessDevId(const std::string& devId) {
  if (devId.empty() || std::find(loggedDevIds_.begin(), loggedDevIds_.end(), devId) != loggedDevIds_.end()) return;
  loggedDevIds_.push_back(devId);
  const std::string type = managerType();
  if (type.empty() || !pointHelper_) return;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const double elapsed = std::chrono::duration<double>(Clock::wallNow() - freeDate_).count();
  Value attributes{{"devId", devId},
                   {"pid", model ? model->productId() : std::string()},
                   {"uuid", model ? model->uuid() : std::string()},
                   {"capability", model ? model->capability() : uint64_t{0}},
                   {"type", type},
                   {"time", fmt::format("{:.0f}", elapsed)},
                   {"token", vanyxsdk_pairingTokenForEvent(pairMgr_ ? pairMgr_->registerString() : std::string())},
                   {"currentTime", VanyxActivatorLogTrack::currentTimeText()}};
  pointHelper_->multiPairSuccessWithAttributes(attributes);
}

void VanyxMultiActivatorService::postFullLink(const Value& attributes) {
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes, Value{{"step", step_}}, "track",
                                                identifier_);
}

void VanyxMultiActivatorService::logTrackStartWithAttribute(const Value& attribute, const Value& domesticExtensions) {
  Value attributes = attribute.is_object() ? attribute : Value::object();
  if (isDomesticApp() && domesticExtensions.is_object()) {
    for (const auto& [key, value] : domesticExtensions.items()) attributes[key] = value;
  }
  if (pointHelper_) pointHelper_->pairStartWithAttributes(attributes);
}

void VanyxMultiActivatorService::logTrackStartWithAttribute(const Value& attribute) {
  if (pointHelper_) pointHelper_->pairStartWithAttributes(attribute);
}

void VanyxMultiActivatorService::logTrackFullLinkWithAttribute(const Value& attribute, const Value& infos,
                                                               const std::string& trackType) {
  Value attributes = attribute;
  if (attributes.is_object()) {
    if (auto it = attributes.find("token"); it != attributes.end() && it->is_string()) {
      *it = vanyxsdk_pairingTokenForEvent(it->get<std::string>());
    }
  }
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes, infos, trackType, identifier_);
}

void VanyxMultiActivatorService::logTrackDeviceWithAttribute(const Value& attribute) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventDeviceLog, attribute);
}

}  // namespace vanyx
