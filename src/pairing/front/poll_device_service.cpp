/*
 * Polls the cloud for the devices that registered with one pairing token and turns the answers
 * into notifications. start resets the run's state, schedulePoll queues deviceActive, and a good
 * answer passes through handleAnswer before the next poll is queued. With a home set, a new device
 * goes through deviceDataUpdate, which refreshes and files it before announceSuccess. Polls,
 * answers and retries carry the generation they were started in and check it with isCurrent before
 * they touch the service, so a stop or restart only has to raise generation_ to silence them.
 * publishedSet_ keeps later polls from announcing a device again.
 */
#include "pairing/front/poll_device_service.h"

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/front/paired_device_list.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {
constexpr auto kPollInterval = std::chrono::seconds(2);
constexpr const char* kPollCall = "poll";

}  // namespace

VanyxPollDeviceService::VanyxPollDeviceService() : apiService_(std::make_shared<VanyxActivatorApiService>()) {}

VanyxPollDeviceService::~VanyxPollDeviceService() { vanyxsdk_removeSessionEndAction(sessionEndToken_); }

void VanyxPollDeviceService::startDiscoverWithRegisterString(const std::string& registerString, double timeout) {
  publishedSet_.clear();
  start(registerString, timeout);
  mode_ = 0;
  schedulePoll();
}

void VanyxPollDeviceService::startDiscoveryWithWithSSID(const std::string& ssid, const std::string& password,
                                                        const std::string& registerString, double timeout) {
  start(registerString, timeout);
  // start has already raised the generation and cancelled the delayed steps, so even with an empty
  // register string the polling of the run before is over.
  if (registerString.empty()) return;
  if (!ssid.empty()) start_config_wifi(ssid, password, registerString);
  schedulePoll();
}

void VanyxPollDeviceService::start(const std::string& registerString, double timeout) {
  // A new run: whatever the previous one still had pending or in flight is dropped.
  delayed_.cancelAll();
  ++generation_;
  auto token = vanyxsdk_tokenOfRegisterString(registerString);
  // A register string that yields no token leaves both token_ and registerString_ empty, so the
  // two stay in step.
  token_ = token.value_or("");
  registerString_ = token ? registerString : std::string();
  timeout_ = timeout > 0 ? timeout : kDefaultTimeout;
  // The run is measured on the monotonic clock, so a change of the wall clock neither shortens nor
  // stretches it.
  startTime_ = Clock::monotonicNow();
  isRunning_ = true;
  owesEnd_ = true;
  hasSubDevice_ = false;
  hasSuceess_ = false;
  // Registered at the first start and not in the constructor, because weak_from_this is empty
  // until a shared_ptr owns the object. Zero means not registered yet, so later starts keep the
  // one action.
  if (sessionEndToken_ == 0) {
    std::weak_ptr<VanyxPollDeviceService> weak = weak_from_this();
    sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
      vanyxsdk_dispatch_sync_on_main_thread([weak] {
        if (auto self = weak.lock()) self->endAtSignOut();
      });
    });
  }
}

void VanyxPollDeviceService::endAtSignOut() {
  if (!isRunning_ || !owesEnd_) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxPollDeviceService: the user signed out: the run ends");
  // The stop comes before the notification: an observer that starts a new run from the
  // notification would otherwise have that run stopped by this call.
  const bool announce = !hasSuceess_;
  stopConfigWifiUnBind();
  if (announce) postNotification(nullptr, vanyxsdk_signedOutError());
}

void VanyxPollDeviceService::stopConfigWiFi() {
  isRunning_ = false;
  owesEnd_ = false;
  ++generation_;
  delayed_.cancelAll();
}

void VanyxPollDeviceService::stopConfigWifiUnBind() {
  isRunning_ = false;
  owesEnd_ = false;
  ++generation_;
  stop_config_wifi();
  delayed_.cancelAll();
}

bool VanyxPollDeviceService::isTimeout() const {
  const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - startTime_).count();
  // With a time-out of 120, a check at exactly 120.0 s still polls and one at 120.1 s ends the
  // run. The check is made only when a step is due, so the end is noticed at the next poll or
  // refresh.
  return elapsed > timeout_;
}

void VanyxPollDeviceService::schedulePoll() {
  std::weak_ptr<VanyxPollDeviceService> weak = weak_from_this();
  // The generation is fixed when the poll is queued. If it is 5 here and a stop raises it to 6,
  // deviceActive(5) returns without asking the cloud.
  const uint64_t generation = generation_;
  delayed_.perform(kPollCall, kPollInterval, [weak, generation] {
    if (auto self = weak.lock()) self->deviceActive(generation);
  });
}

void VanyxPollDeviceService::deviceActive(uint64_t generation) {
  if (!isCurrent(generation)) return;
  if (isTimeout()) {
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxPollDeviceService: searchDevice timeout");
    timeoutAction();
    return;
  }
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxActivatorService poll active device");
  std::weak_ptr<VanyxPollDeviceService> weak = weak_from_this();
  apiService_->getDeviceListWithToken(
      token_,
      [weak, generation](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->step_ = "token";
        self->handleAnswer(result);
        self->schedulePoll();
      },
      [weak, generation](const VanyxError&) {
        // The request holds the service weakly, so an answer that comes after the owner let go of
        // it finds nothing to lock and is ignored.
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->step_ = std::string(kVanyxActivatorStepTokenFailure);
        // A failed poll is not reported to the observer; the run simply tries again until its
        // time-out.
        self->schedulePoll();
      });
}

void VanyxPollDeviceService::handleAnswer(const Value& result) {
  // Notifications are posted synchronously, so an observer can stop or restart the service inside
  // the loops below. This copy is what the checks after each announcement compare against.
  const uint64_t generation = generation_;
  const VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(result);
  for (const auto& device : list.successDevices) {
    auto model = VanyxSmartDeviceModel::modelWithDictionary(device.device);
    if (!model) continue;
    model->setDevId(device.devId);
    // The token is added to a copy of the record's own JSON, or of the list entry when the record
    // has none, and the copy is then set back on the model.
    Value origin = model->originJson().is_object() ? model->originJson() : device.device;
    origin["token"] = token_;
    model->setOriginJson(origin);
    // A device that is not online yet is neither recorded nor announced: a later poll finds it again. The
    // record's online state comes from its modules; the list entry's own "isOnline" counts as well.
    const bool online = model->isOnline() || vanyxsdk_toBool(device.device.value("isOnline", Value(false)));
    if (device.devId.empty() || publishedSet_.count(device.devId) || !online) continue;
    // Entered before the refresh has finished, so that a poll answered in the meantime does not
    // start a second refresh for the same device.
    publishedSet_.insert(device.devId);
    if (homeId_ != 0) {
      deviceDataUpdate(device.devId, generation);
    } else {
      announceSuccess(model);
    }
    // An observer may have stopped or restarted the service.
    if (!isCurrent(generation)) return;
  }
  for (const auto& device : list.errorDevices) {
    // Failed devices share the set with successful ones: once a device was announced as failed, a
    // later success of it is passed over while the set is kept. A failure does not set
    // hasSuceess_, so a run with only failures still announces its time-out.
    if (publishedSet_.count(device.devId)) continue;
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(device.devId);
    model->setIconUrl(vanyxsdk_toString(device.device.value("iconUrl", Value())));
    model->setName(vanyxsdk_toString(device.device.value("name", Value())));
    model->setUuid(vanyxsdk_toString(device.device.value("uuid", Value())));
    publishedSet_.insert(device.devId);
    postNotification(model, device.error);
    if (!isCurrent(generation)) return;
  }
}

void VanyxPollDeviceService::deviceDataUpdate(const std::string& devId, uint64_t generation) {
  if (!isCurrent(generation)) return;
  // The refresh retries on its own, apart from handleAnswer, so it needs its own look at the clock
  // or it could go on past the run's end.
  if (isTimeout()) {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxPollDeviceService: deviceDataUpdate timeout");
    timeoutAction();
    return;
  }
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxPollDeviceService: deviceDataUpdate {}", devId);
  std::weak_ptr<VanyxPollDeviceService> weak = weak_from_this();
  VanyxPairingDeviceSync::syncDeviceInfoWithDevId(
      devId, Value::object(),
      [weak, generation, devId](const std::shared_ptr<VanyxSmartDeviceModel>& fetched) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxPollDeviceService: deviceDataUpdate success");
        if (fetched) fetched->setHomeId(self->homeId_);
        // The record is filed in the device cache first; the announcement reads the cached record.
        if (fetched) VanyxCoreCacheService::sharedInstance().addDeviceModel(fetched);
        VanyxPairingDeviceSync::afterDeviceCacheWrites([weak, generation, devId] {
          auto again = weak.lock();
          // Checked a second time, because the run may have been stopped between the cloud's
          // answer and the end of the cache writes.
          if (!again || !again->isCurrent(generation)) return;
          auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
          again->announceSuccess(device ? device->deviceModel() : nullptr);
        });
      },
      [weak, generation, devId](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        // The device is already in publishedSet_, so no later poll would pick it up again; this
        // retry is what still gets it announced.
        self->delayed_.perform(kPollCall, kPollInterval, [weak, generation, devId] {
          if (auto again = weak.lock()) again->deviceDataUpdate(devId, generation);
        });
      });
}

void VanyxPollDeviceService::announceSuccess(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  postNotification(model, std::nullopt);
  // Makes timeoutAction and endAtSignOut finish the run without an error notification.
  hasSuceess_ = true;
}

void VanyxPollDeviceService::postNotification(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                              const std::optional<VanyxError>& error) {
  // An owner that set an empty name gets the default one, which then stays set.
  if (notificationName_.empty()) notificationName_ = std::string(kNotificationPollDeviceStateUpdate);
  Notification note;
  note.name = notificationName_;
  note.userInfo = Value{{"token", token_}};
  if (model) note.userInfoObjects["deviceModel"] = model;
  if (error) note.userInfoObjects["error"] = *error;
  NotificationCenter::defaultCenter().post(note);
  // Only a success with a device id goes on to the location sync; failures, the time-out and the
  // sign-out notice stop at the post.
  if (!error && model && !model->devId().empty()) VanyxPairingDeviceSync::syncLocationToDevice(model->devId());
}

void VanyxPollDeviceService::timeoutAction() {
  // The run ends here (isRunning stays set until the owner stops): nothing of it runs or reports again.
  ++generation_;
  delayed_.cancelAll();
  // Cleared even when nothing is posted below, so that a later sign-out does not announce a second
  // ending for this run.
  owesEnd_ = false;
  if (hasSuceess_) return;
  postNotification(nullptr, vanyxsdk_errorWithErrorCode(static_cast<int32_t>(kVanyxActivatorTimeoutCode),
                                                        vanyxsdk_localizedStringForKey("timeout", "")));
}

}  // namespace vanyx
