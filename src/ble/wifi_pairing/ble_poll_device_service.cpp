#include "ble/wifi_pairing/ble_poll_device_service.h"

#include "ble/frame/ble_device_error.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/paired_device_list.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {
constexpr auto kBlePollInterval = std::chrono::seconds(2);
constexpr const char* kBlePollStep = "blePoll";
}  // namespace

VanyxBLEPollDeviceService::VanyxBLEPollDeviceService() : api_(std::make_shared<VanyxActivatorApiService>()) {}

VanyxBLEPollDeviceService::~VanyxBLEPollDeviceService() = default;

void VanyxBLEPollDeviceService::startDiscoverWithRegisterString(const std::string& registerString, double timeout) {
  delayed_.cancelAll();
  ++generation_;
  publishedSet_.clear();
  auto token = vanyxsdk_tokenOfRegisterString(registerString);
  token_ = token.value_or("");
  registerString_ = token ? registerString : std::string();
  timeout_ = timeout;
  startDate_ = Clock::monotonicNow();
  isRunning_ = true;
  hasSuceess_ = false;
  hasMqttOnline_ = false;
  schedule(generation_);
}

void VanyxBLEPollDeviceService::changeDiscoverTimeout(double timeout) {
  if (timeout <= 0) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[poll] VanyxActivatorService: changeDiscoverTimeout timeout={}",
             static_cast<long long>(timeout));
  timeout_ = timeout;
}

void VanyxBLEPollDeviceService::stopConfigWiFi() {
  isRunning_ = false;
  ++generation_;
  delayed_.cancelAll();
}

void VanyxBLEPollDeviceService::getDeviceListWithToken(const std::string& token, VanyxSuccessDict success,
                                                       VanyxFailureError failure) {
  api_->getDeviceListWithToken(token, std::move(success), std::move(failure));
}

void VanyxBLEPollDeviceService::schedule(uint64_t generation) {
  std::weak_ptr<VanyxBLEPollDeviceService> weak = weak_from_this();
  delayed_.perform(kBlePollStep, kBlePollInterval, [weak, generation] {
    if (auto self = weak.lock()) self->deviceActive(generation);
  });
}

void VanyxBLEPollDeviceService::deviceActive(uint64_t generation) {
  if (!isCurrent(generation)) return;
  const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - startDate_).count();
  if (elapsed > timeout_) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[poll] VanyxActivatorService: searchDevice timeout");
    timeoutAction();
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[poll] VanyxActivatorService poll active device");
  std::weak_ptr<VanyxBLEPollDeviceService> weak = weak_from_this();
  getDeviceListWithToken(
      token_,
      [weak, generation](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->handleAnswer(result, generation);
        if (self->isCurrent(generation)) self->schedule(generation);
      },
      [weak, generation](const VanyxError&) {
        auto self = weak.lock();
        if (self && self->isCurrent(generation)) self->schedule(generation);
      });
}

void VanyxBLEPollDeviceService::handleAnswer(const Value& result, uint64_t generation) {
  const VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(result);
  for (const auto& entry : list.successDevices) {
    auto model = VanyxSmartDeviceModel::modelWithDictionary(entry.device);
    if (!model) continue;
    model->setDevId(entry.devId);
    Value origin = model->originJson().is_object() ? model->originJson() : entry.device;
    origin["token"] = token_;
    model->setOriginJson(origin);
    hasSuceess_ = true;
    const bool online = model->isOnline() || vanyxsdk_toBool(entry.device.value("isOnline", Value(false)));
    if (online) hasMqttOnline_ = true;
    if (!online || publishedSet_.count(entry.devId)) continue;
    publishedSet_.insert(entry.devId);
    postNotification(model, std::nullopt);
    // An observer may have stopped or restarted the poll.
    if (!isCurrent(generation)) return;
  }
  for (const auto& entry : list.errorDevices) {
    if (publishedSet_.count(entry.devId)) continue;
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(entry.devId);
    model->setIconUrl(vanyxsdk_toString(entry.device.value("iconUrl", Value())));
    model->setName(vanyxsdk_toString(entry.device.value("name", Value())));
    publishedSet_.insert(entry.devId);
    postNotification(model, entry.error);
    if (!isCurrent(generation)) return;
  }
}

void VanyxBLEPollDeviceService::timeoutAction() {
  // Flagged running but idle: nothing of this run polls or reports again.
  ++generation_;
  delayed_.cancelAll();
  if (hasSuceess_ && hasMqttOnline_) return;
  postNotification(nullptr, BLEError::vanyxsdk_BLEErrorWithErrorCode(hasSuceess_ ? kVanyxBLEPollNotOnlineCode
                                                                        : kVanyxBLEPollNotFoundCode));
}

void VanyxBLEPollDeviceService::postNotification(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                 const std::optional<VanyxError>& error) {
  Notification note;
  note.name = std::string(kNotificationBLEPollDeviceStateUpdate);
  note.userInfo = Value{{"token", token_}};
  if (model) note.userInfoObjects["deviceModel"] = model;
  if (error) note.userInfoObjects["error"] = *error;
  NotificationCenter::defaultCenter().post(note);
  if (!error && model && !model->devId().empty()) VanyxPairingDeviceSync::syncLocationToDevice(model->devId());
}

}  // namespace vanyx
