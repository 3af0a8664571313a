/*
 * Pairs many devices in one run. An appended device takes one of three roads: the shared batch
 * helper, pre-activation, or the ordinary queue, whose BLE steps run in a limited number of slots.
 * A cloud poll then finds the devices that came online, and deliver passes results to the delegate
 * on the main thread. lock_ guards the lists; each start and stop raises generation_, and the
 * poll, the BLE answers and the time-outs carry the number they began with, so late ones are
 * dropped. The configuration must be set before the start.
 */
#include "ble/wifi_pairing/ble_wifi_multier.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "ble/core/active_protocols.h"
#include "ble/wifi_pairing/ble_bw_helper.h"
#include "ble/wifi_pairing/ble_bw_pre_active_service.h"
#include "ble/wifi_pairing/ble_wifi_configuration.h"
#include "ble/wifi_pairing/ble_wifi_multier_tracker.h"
#include "ble/wifi_pairing/ble_wifi_point_helper.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/paired_device_list.h"
#include "pairing/register_string.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

constexpr const char* kMultiTimeoutKey = "multiTimeout";
// Completed with the slot's number, as the time-out key is with the uuid, so each timer can be
// cancelled alone.
constexpr const char* kMultiSlotKey = "multiSlot";
constexpr const char* kMultiPollKey = "multiPoll";
constexpr const char* kMultiWatcherKey = "multiWatcher";
// Limits how long one device may keep others waiting, not its pairing: after 10 s the next device
// starts, while this one still has its 120 s.
constexpr auto kMultiSlotWait = std::chrono::seconds(10);
constexpr auto kMultiDeviceTimeout = std::chrono::seconds(120);
constexpr auto kMultiDisconnectDelay = std::chrono::seconds(2);
constexpr auto kMultiPollInterval = std::chrono::seconds(2);
constexpr auto kMultiWatcherInterval = std::chrono::seconds(1);

// A missing device or uuid gives an empty text, which callers test for or use as a plain key.
std::string multiUuidOf(const std::shared_ptr<VanyxBLEAdvModel>& device) { return device ? device->uuid.value_or("") : ""; }

// Each started device has its own time-out timer: its later start, its failure or its end touches only its own.
std::string multiTimeoutKeyOf(const std::string& uuid) { return std::string(kMultiTimeoutKey) + ":" + uuid; }

// Brings both ways of writing an address to one form: "AA:BB:CC:DD:EE:FF" becomes "aabbccddeeff".
std::string multiNormalisedMac(std::string mac) {
  mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
  std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return mac;
}

// Failures reach the app with this model: only the uuid is filled in, enough to tell which device
// failed when no cloud record is at hand.
std::shared_ptr<VanyxSmartDeviceModel> multiUuidOnlyModel(const std::string& uuid) {
  auto model = std::make_shared<VanyxSmartDeviceModel>();
  model->setUuid(uuid);
  return model;
}

}  // namespace

// The object must be owned by a shared_ptr before anything else, since its timers and callbacks
// are built on weak_from_this. Both session actions hold it weakly, so registering them does not
// keep it alive.
std::shared_ptr<VanyxSmartBLEWifiMultier> VanyxSmartBLEWifiMultier::create() {
  auto made = std::shared_ptr<VanyxSmartBLEWifiMultier>(new VanyxSmartBLEWifiMultier());
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = made;
  made->sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    if (auto self = weak.lock()) self->endRunAtSessionEnd();
  });
  // The closing action also takes back what the cloud registered for pre-activated devices; the
  // end action above stops without that.
  made->sessionClosingToken_ = vanyxsdk_addSessionClosingAction([weak] {
    if (auto self = weak.lock()) self->endRunSignedOut(true);
  });
  return made;
}

void VanyxSmartBLEWifiMultier::endRunAtSessionEnd() { endRunSignedOut(false); }

// Collects the devices still without an answer, queues the signed-out error for each and then
// stops the run. The order matters because stopRun empties the lists read here. If both session
// actions fire, the second finds activing_ false and returns, so nothing is told twice.
void VanyxSmartBLEWifiMultier::endRunSignedOut(bool takeBack) {
  // The devices handed to pre-activation are the service's until their outcome, and the batch devices the
  // helper's until a batch starts them; both stops drop them, so the run's own record names them here.
  auto preActive = preActServiceIfMade();
  // Asked before lock_ is taken, so the call into the service is made without holding it.
  const std::vector<std::string> preActiveUnanswered =
      preActive ? preActive->unansweredUuids() : std::vector<std::string>();
  std::vector<std::string> unreported;
  {
    std::lock_guard lock(lock_);
    if (!activing_) return;
    std::set<std::string> seen;
    // Published and timed-out devices have had their answer. The seen set covers a device that
    // stands in more than one list, such as one both scheduled and appended again.
    auto add = [&](const std::string& uuid) {
      if (!uuid.empty() && !publishedSet_.count(uuid) && !timedOut_.count(uuid) && seen.insert(uuid).second)
        unreported.push_back(uuid);
    };
    for (const auto& uuid : processList_) add(uuid);
    for (const auto& device : scheduled_) add(multiUuidOf(device));
    for (const auto& device : pendingList_) add(multiUuidOf(device));
    for (const auto& uuid : preActiveUnanswered) add(uuid);
    for (const auto& uuid : batchDevices_) add(uuid);
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "multi pairing ended by the session end: {} devices", unreported.size());
  // Each device of the run hears its failure once, queued before sign-out answers; the stop then drops
  // whatever the run still receives (polls, BLE steps, time-outs).
  for (const auto& uuid : unreported) deliver(multiUuidOnlyModel(uuid), vanyxsdk_signedOutError(), std::string());
  stopRun(takeBack);
}

// Two timer groups on the main queue: stopRun cancels everything in delayed_, while the BLE
// disconnects wait in disconnects_ and still happen after the run has stopped.
VanyxSmartBLEWifiMultier::VanyxSmartBLEWifiMultier()
    : request_(std::make_shared<VanyxActivatorApiService>()), delayed_(mainQueue()), disconnects_(mainQueue()) {}

// Takes both session actions out again, so they do not outlive the object they were made for.
VanyxSmartBLEWifiMultier::~VanyxSmartBLEWifiMultier() {
  vanyxsdk_removeSessionEndAction(sessionEndToken_);
  vanyxsdk_removeSessionClosingAction(sessionClosingToken_);
}

// Tells a callback whether its run is still the active one. It takes lock_ itself, so the callers
// here ask before they lock.
bool VanyxSmartBLEWifiMultier::current(uint64_t generation) const {
  std::lock_guard lock(lock_);
  return activing_ && generation == generation_;
}

void VanyxSmartBLEWifiMultier::setDelegate(std::weak_ptr<VanyxSmartBLEWifiMultierDelegate> delegate) {
  std::lock_guard lock(lock_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<VanyxSmartBLEWifiMultierDelegate> VanyxSmartBLEWifiMultier::delegate() const {
  std::lock_guard lock(lock_);
  // Gives a strong pointer, or null once the delegate is gone. The lock ends with this call, so
  // the delegate's own code runs without it and may call back into this object.
  return delegate_.lock();
}
void VanyxSmartBLEWifiMultier::setConfig(std::shared_ptr<VanyxSmartBLEWifiConfiguration> config) {
  std::lock_guard lock(lock_);
  config_ = std::move(config);
}
std::shared_ptr<VanyxSmartBLEWifiConfiguration> VanyxSmartBLEWifiMultier::config() const {
  std::lock_guard lock(lock_);
  return config_;
}

// ---- appending and removing ----

void VanyxSmartBLEWifiMultier::appendDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  appendDevice(device, VanyxSmartBLEMultiParams());
}

// Chooses the road: a beacon-Wi-Fi device with activeType 0 goes to the batch helper, activeType 1
// goes to pre-activation whatever the device, and the rest are ordinary.
void VanyxSmartBLEWifiMultier::appendDevice(const std::shared_ptr<VanyxBLEAdvModel>& device,
                                            const VanyxSmartBLEMultiParams& params) {
  if (!device) return;
  if (device->isBeaconWiFi && params.activeType == 0) {
    {
      std::lock_guard lock(lock_);
      const std::string uuid = multiUuidOf(device);
      // Kept so that sign-out can name the devices the helper still holds. Each uuid is kept once,
      // and a device without one is left out because it could not be named.
      if (!uuid.empty() && std::find(batchDevices_.begin(), batchDevices_.end(), uuid) == batchDevices_.end())
        batchDevices_.push_back(uuid);
    }
    VanyxBLEBWHelper::sharedInstance().appendTalvexDevice(device);
    installHelperCallbacks();
    return;
  }
  if (params.activeType == 1) {
    preActService()->appendDevice(device);
    return;
  }
  appendNormalDevice(device);
}

// Connects the shared batch helper to this object through weak pointers, so the helper does not
// keep it alive. It gives two callbacks: a device handed back to the ordinary road, and a device a
// batch has started.
void VanyxSmartBLEWifiMultier::installHelperCallbacks() {
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  auto& helper = VanyxBLEBWHelper::sharedInstance();
  helper.setDegradeCallback([weak](const std::shared_ptr<VanyxBLEAdvModel>& device) {
    auto self = weak.lock();
    if (!self) return;
    // From here the ordinary road's lists account for it.
    self->forgetBatchDevice(multiUuidOf(device));
    self->appendNormalDevice(device);
  });
  helper.setDevDidStartCallback([weak](const std::shared_ptr<VanyxBLEAdvModel>& device) {
    auto self = weak.lock();
    if (!self) return;
    // Read when the device starts, not when the callback is installed: the batch may begin in a
    // later run, and a time-out armed with the older number would be ignored.
    uint64_t generation = 0;
    {
      std::lock_guard lock(self->lock_);
      generation = self->generation_;
    }
    self->armTimeout(generation, device);
    vanyxsdk_dispatch_async_on_main_thread([self, device] {
      if (auto delegate = self->delegate()) delegate->bleWifiMuliterDidStartActive(*self, device);
    });
  });
}

// Queues a device for the ordinary road with a fresh tracker. One whose BLE step is in process is
// ignored, and one already pending is not queued twice.
void VanyxSmartBLEWifiMultier::appendNormalDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  if (!device) return;
  const std::string uuid = multiUuidOf(device);
  bool schedule = false;
  {
    std::lock_guard lock(lock_);
    if (std::find(processList_.begin(), processList_.end(), uuid) != processList_.end()) return;
    if (std::find(pendingList_.begin(), pendingList_.end(), device) == pendingList_.end()) {
      auto tracker = std::make_shared<VanyxSmartBLEWifiMultierTracker>();
      tracker->setAdd_time(Clock::wallNow());
      if (config_) tracker->setExtendParams(config_->extendParams());
      trackDict_[uuid] = tracker;
      pendingList_.push_back(device);
    }
    // Before the start a device only waits in the pending list and startConfigWifi picks it up;
    // during a run it is scheduled at once. doActive is called after the block because it takes
    // lock_ itself.
    schedule = activing_;
  }
  if (schedule) doActive();
}

// Tries each road in turn, since the caller does not say which one the device took. On the
// ordinary road only a pending device can be withdrawn; once doActive has moved it on, this
// returns without a cancel event.
void VanyxSmartBLEWifiMultier::removeDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  if (!device) return;
  if (auto service = preActServiceIfMade()) service->removeDevice(device);
  // Withdrawn while still waiting for a batch; a device a batch started goes on and keeps its end.
  if (VanyxBLEBWHelper::sharedInstance().removeTalvexDevice(device)) forgetBatchDevice(multiUuidOf(device));
  std::shared_ptr<VanyxSmartBLEWifiMultierTracker> tracker;
  {
    std::lock_guard lock(lock_);
    auto it = std::find(pendingList_.begin(), pendingList_.end(), device);
    if (it == pendingList_.end()) return;
    pendingList_.erase(it);
    auto t = trackDict_.find(multiUuidOf(device));
    if (t != trackDict_.end()) tracker = t->second;
  }
  // Set before the event is sent, because the event is built from this same tracker.
  if (tracker) tracker->setCancel_time(Clock::wallNow());
  sendEvent(kVanyxBLEWifiPointCancel, multiUuidOf(device), deviceAttributes(device),
            &VanyxSmartBLEWifiMultierTracker::eventCancelWithStartDate);
}

// ---- the run ----

void VanyxSmartBLEWifiMultier::startConfigWifi() {
  uint64_t generation = 0;
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config;
  bool startPoll = false;
  {
    std::lock_guard lock(lock_);
    // Without a configuration there is no token or network to pair with, so the call does nothing
    // and the run stays inactive.
    if (!config_) return;
    config = config_;
    VanyxSDKConfig::sharedInstance().setIsMultiPairing(true);
    std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
    errorUploadObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxBeaconWiFiErrorUploadNotification), [weak](const Notification& n) {
          if (auto self = weak.lock()) self->beaconWiFiErrorUpload(n);
        });
    VanyxSDKConfig::sharedInstance().clearDualList();
    activing_ = true;
    // A new number for each start: answers and timers that still carry an earlier one fail the
    // check in current.
    ++generation_;
    generation = generation_;
    startDate_ = Clock::wallNow();
    startPoll = !isPolling_;
    isPolling_ = true;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[multi] start token {}", vanyxsdk_pairingTokenForLog(config->token()));
  VanyxBLEBWHelper::sharedInstance().setConfig(config);
  // A service made later in the run, for a device appended then, waits for the next start.
  if (auto service = preActServiceIfMade()) {
    // The configuration goes in before the start, so the service works with this run's token and
    // network.
    service->setConfig(config);
    service->start();
  }
  doActive();
  if (startPoll) pollDeviceWithToken(generation, config->token());
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  delayed_.perform(kMultiWatcherKey, kMultiWatcherInterval, [weak, generation] {
    if (auto self = weak.lock()) self->checkTaskRunning(generation);
  });
}

// The app's stop: what the cloud registered for the pre-activated devices not handed over leaves the home.
void VanyxSmartBLEWifiMultier::stopConfigWifi() { stopRun(true); }

// Stops in three steps: marks the run inactive, stops the timers, the helper and the service, then
// empties the lists. The mark comes first, so a callback that arrives during the stop fails the
// check in current. With takeBack the service also withdraws the devices it has registered.
void VanyxSmartBLEWifiMultier::stopRun(bool takeBack) {
  errorUploadObserver_.reset();
  {
    std::lock_guard lock(lock_);
    uploadedErrorBWDevs_.clear();
    activing_ = false;
    ++generation_;
  }
  VanyxSDKConfig::sharedInstance().setIsMultiPairing(false);
  delayed_.cancelAll();
  VanyxBLEBWHelper::sharedInstance().stop();
  if (auto service = preActServiceIfMade()) {
    if (takeBack) {
      service->stopTakingBackRegistered();
    } else {
      service->stop();
    }
  }
  // Locked a second time instead of throughout, so the helper and the service are stopped without
  // lock_ held. Whatever they changed in the lists meanwhile is cleared here too.
  std::lock_guard lock(lock_);
  isPolling_ = false;
  scheduled_.clear();
  runningSlots_.clear();
  pendingList_.clear();
  publishedSet_.clear();
  processList_.clear();
  batchDevices_.clear();
  timedOut_.clear();
}

// Called once a batch device is withdrawn or falls back to the ordinary road, so that sign-out no
// longer counts it as the helper's.
void VanyxSmartBLEWifiMultier::forgetBatchDevice(const std::string& uuid) {
  std::lock_guard lock(lock_);
  batchDevices_.erase(std::remove(batchDevices_.begin(), batchDevices_.end(), uuid), batchDevices_.end());
}

// ---- ordinary operations ----

void VanyxSmartBLEWifiMultier::doActive() {
  {
    std::lock_guard lock(lock_);
    // Calling this with nothing pending or outside a run is harmless, which lets every BLE answer
    // call it.
    if (pendingList_.empty() || !activing_) return;
    // Taken out of the pending list now (no cancel event): a removal no longer reaches them.
    for (auto& device : pendingList_) scheduled_.push_back(device);
    pendingList_.clear();
  }
  pump();
}

// Starts scheduled devices until the slots are full or none is left. With three slots and five
// devices it starts three and returns; each releaseSlot then lets in one more. Taking the device
// and its slot under one lock keeps two callers from going over the limit, and the lock is
// released before runOperation takes it.
void VanyxSmartBLEWifiMultier::pump() {
  for (;;) {
    std::shared_ptr<VanyxBLEAdvModel> device;
    uint64_t slotId = 0;
    uint64_t generation = 0;
    {
      std::lock_guard lock(lock_);
      const uint64_t configured = VanyxSDKConfig::sharedInstance().multiPairMaxConnection();
      // A configured limit of 0 counts as 1; otherwise no device would ever start.
      const size_t width = configured == 0 ? 1 : static_cast<size_t>(configured);
      if (!activing_ || scheduled_.empty() || runningSlots_.size() >= width) return;
      device = scheduled_.front();
      scheduled_.erase(scheduled_.begin());
      slotId = nextSlotId_++;
      runningSlots_.insert(slotId);
      generation = generation_;
    }
    runOperation(generation, slotId, device);
  }
}

// Both the end of the BLE step and the 10 s timer come here. Only the first finds the slot's
// number and frees it. Numbers are counted up for each start, so a late call cannot free a slot
// that another device now holds.
void VanyxSmartBLEWifiMultier::releaseSlot(uint64_t slotId) {
  {
    std::lock_guard lock(lock_);
    if (runningSlots_.erase(slotId) == 0) return;
  }
  delayed_.cancel(std::string(kMultiSlotKey) + std::to_string(slotId));
  pump();
}

// The values shared by the device's events. A missing device, product or configuration gives empty
// text, so the keys are present in any case.
Value VanyxSmartBLEWifiMultier::deviceAttributes(const std::shared_ptr<VanyxBLEAdvModel>& device) const {
  auto config = this->config();
  return Value{{"uuid", multiUuidOf(device)},
               {"pid", device ? device->productId.value_or("") : ""},
               {"token", config ? vanyxsdk_pairingTokenForEvent(config->token()) : ""}};
}

// The caller passes the tracker method that builds the event. The tracker is copied out under the
// lock and the method called after it, so no event is built or sent while lock_ is held.
void VanyxSmartBLEWifiMultier::sendEvent(std::string_view event, const std::string& uuid, const Value& attributes,
                                         Value (VanyxSmartBLEWifiMultierTracker::*builder)(WallTime, const Value&) const) {
  std::shared_ptr<VanyxSmartBLEWifiMultierTracker> tracker;
  WallTime start;
  {
    std::lock_guard lock(lock_);
    auto it = trackDict_.find(uuid);
    if (it != trackDict_.end()) tracker = it->second;
    start = startDate_;
  }
  // A device without a tracker (batch, pre-activation, the cloud's error devices) sends no attributes.
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, tracker ? ((*tracker).*builder)(start, attributes) : Value());
}

// Carries one device through its start: marks it in process, sends the start event, arms the slot
// timer, begins the BLE step, arms the time-out and tells the delegate. The device's pairing is
// not over when this returns.
void VanyxSmartBLEWifiMultier::runOperation(uint64_t generation, uint64_t slotId,
                                            const std::shared_ptr<VanyxBLEAdvModel>& device) {
  const std::string uuid = multiUuidOf(device);
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  std::shared_ptr<VanyxSmartBLEWifiMultierTracker> tracker;
  WallTime start;
  {
    std::lock_guard lock(lock_);
    // While the uuid stands here, appending the same device again has no effect; the end of the
    // BLE step takes it out.
    processList_.push_back(uuid);
    auto it = trackDict_.find(uuid);
    if (it != trackDict_.end()) tracker = it->second;
    start = startDate_;
  }
  if (tracker) {
    tracker->setPair_time(Clock::wallNow());
    tracker->eventStartWithStartDate(start, deviceAttributes(device), [](Value attributes) {
      VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointStart, attributes);
    });
  }
  VanyxSDKConfig::sharedInstance().setIsMultiPairing(true);
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  // The slot is held until the BLE step ends or 10 s passed, whichever comes first.
  delayed_.perform(std::string(kMultiSlotKey) + std::to_string(slotId), kMultiSlotWait, [weak, slotId] {
    if (auto self = weak.lock()) self->releaseSlot(slotId);
  });
  auto config = this->config();
  auto active = session ? session->activeManager() : nullptr;
  if (session && active && config) {
    auto handler = std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(VanyxSmartBLEManager::shared());
    // Shared by the two callbacks, so only the first answer counts even if the step reports both
    // or reports twice.
    auto once = std::make_shared<std::atomic<bool>>(false);
    active->multiActiveWithDevice(
        session, config->ssid(), config->pwd(), config->token(), handler,
        [weak, generation, slotId, device, once](const Value&) {
          auto self = weak.lock();
          if (self && !once->exchange(true)) self->bleStepSucceeded(generation, slotId, device);
        },
        [weak, generation, slotId, device, once](const VanyxError& error) {
          auto self = weak.lock();
          if (self && !once->exchange(true)) self->bleStepFailed(generation, slotId, device, error);
        });
  } else {
    // The slot is then freed by its 10 s timer. The device can still be found by the cloud poll;
    // otherwise its time-out ends it.
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[multi] {} has no session: no BLE step", uuid);
  }
  armTimeout(generation, device);
  vanyxsdk_dispatch_async_on_main_thread([weak, device] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->bleWifiMuliterDidStartActive(*self, device);
  });
}

// The device has its network data, but it is not paired yet: nothing is delivered here and its
// time-out stays armed until the cloud poll shows it online or the 120 s are over.
void VanyxSmartBLEWifiMultier::bleStepSucceeded(uint64_t generation, uint64_t slotId,
                                                const std::shared_ptr<VanyxBLEAdvModel>& device) {
  if (!current(generation)) return;
  doActive();
  const std::string uuid = multiUuidOf(device);
  {
    std::lock_guard lock(lock_);
    auto t = trackDict_.find(uuid);
    if (t != trackDict_.end()) t->second->setRcv_time(Clock::wallNow());
    // From here the device may be appended again, and checkTaskRunning no longer sees it as in
    // process.
    processList_.erase(std::remove(processList_.begin(), processList_.end(), uuid), processList_.end());
  }
  releaseSlot(slotId);
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  // Leaves the device 2 s before the link is closed. The session is captured by pointer, so it is
  // still there when the timer runs.
  disconnects_.perform("disconnect", kMultiDisconnectDelay, [session, uuid] {
    auto config = session ? session->configManager() : nullptr;
    if (!config) return;
    config->disconnectWithDeviceInfo(
        session, [uuid] { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[multi] {} disconnected", uuid); },
        [uuid](const VanyxError& e) { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[multi] {} disconnect: {}", uuid, e.code); });
  });
  if (session && !uuid.empty()) VanyxSDKConfig::sharedInstance().addToDualList(uuid);
}

// Ends a device whose BLE step failed: takes it out of process, cancels its time-out, sends the
// failure event, tells the app and frees the slot.
void VanyxSmartBLEWifiMultier::bleStepFailed(uint64_t generation, uint64_t slotId,
                                             const std::shared_ptr<VanyxBLEAdvModel>& device, const VanyxError& error) {
  if (!current(generation)) return;
  doActive();
  const std::string uuid = multiUuidOf(device);
  {
    std::lock_guard lock(lock_);
    processList_.erase(std::remove(processList_.begin(), processList_.end(), uuid), processList_.end());
    auto t = trackDict_.find(uuid);
    if (t != trackDict_.end()) t->second->setFail_time(Clock::wallNow());
  }
  // The failure is its answer: no time-out follows it.
  delayed_.cancel(multiTimeoutKeyOf(uuid));
  Value attributes = deviceAttributes(device);
  // 0 stands for a signal strength that is not known, because the device has no peripheral.
  attributes["bleRSSI"] = device && device->peripheral ? device->peripheral->RSSI() : 0;
  attributes["errorCode"] = std::to_string(error.code);
  attributes["errorMsg"] = error.message;
  attributes["step"] = std::to_string(error.code);
  sendEvent(kVanyxBLEWifiPointFailure, uuid, attributes, &VanyxSmartBLEWifiMultierTracker::eventFailWithStartDate);
  // The uuid is passed as the key, so the failure is dropped if the cloud poll has published the
  // device by the time the delegate would be called.
  deliver(multiUuidOnlyModel(uuid), vanyxsdk_errorWithCodeString(std::to_string(error.code), error.message), uuid);
  releaseSlot(slotId);
}

void VanyxSmartBLEWifiMultier::armTimeout(uint64_t generation, const std::shared_ptr<VanyxBLEAdvModel>& device) {
  const std::string key = multiTimeoutKeyOf(multiUuidOf(device));
  // A device started again (the app appended it once more and a later batch took it) keeps the deadline of
  // its first start: one time-out, never a second one.
  std::lock_guard lock(lock_);  // the check and the arming as one: batches start devices on other threads
  if (delayed_.pendingCount(key) != 0) return;
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  // A device started at 0 s and again at 90 s is therefore checked at 120 s, not at 210 s. The
  // run's number goes with the timer, so one left from an earlier run does nothing.
  delayed_.perform(key, kMultiDeviceTimeout, [weak, generation, device] {
    if (auto self = weak.lock()) self->checkTimeout(generation, device);
  });
}

// Ends a device that has not come online in time. One that was published meanwhile is left alone,
// and this is why a success need not cancel the timer.
void VanyxSmartBLEWifiMultier::checkTimeout(uint64_t generation, const std::shared_ptr<VanyxBLEAdvModel>& device) {
  if (!current(generation)) return;
  const std::string uuid = multiUuidOf(device);
  {
    std::lock_guard lock(lock_);
    if (publishedSet_.count(uuid)) return;
    // Its end: sign-out does not report it again, nor does a later start of the run.
    if (!timedOut_.insert(uuid).second) return;
    auto t = trackDict_.find(uuid);
    if (t != trackDict_.end()) t->second->setFail_time(Clock::wallNow());
  }
  Value attributes = deviceAttributes(device);
  attributes["bleRSSI"] = device && device->peripheral ? device->peripheral->RSSI() : 0;
  attributes["errorCode"] = "1512";
  attributes["errorMsg"] = "Timeout";
  sendEvent(kVanyxBLEWifiPointCancel, uuid, attributes, &VanyxSmartBLEWifiMultierTracker::eventFailWithStartDate);
  deliver(multiUuidOnlyModel(uuid), BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiMultiTimeoutCode), uuid);
}

// Queues a result for the delegate on the main thread. With a key in suppressedBy, the result is
// dropped if that device has been published; the check is made when the block runs, so a success
// that comes between the call and the block still wins. An empty key skips the check.
void VanyxSmartBLEWifiMultier::deliver(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                       const std::optional<VanyxError>& error, const std::string& suppressedBy) {
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, model, error, suppressedBy] {
    auto self = weak.lock();
    if (!self) return;
    if (!suppressedBy.empty()) {
      // Held only for the lookup; the delegate below is called without it.
      std::lock_guard lock(self->lock_);
      if (self->publishedSet_.count(suppressedBy)) return;
    }
    if (auto delegate = self->delegate()) delegate->bleWifiMuliterDidReceiveBLEWifiConfigDevice(*self, model, error);
  });
}

// Runs once a second and arms itself again, so it lasts until the run's number changes or the stop
// cancels the timer.
void VanyxSmartBLEWifiMultier::checkTaskRunning(uint64_t generation) {
  if (!current(generation)) return;
  // Clears the flag once nothing ordinary is pending or in process and pre-activation has finished; a run
  // that never made the service keeps the flag until its stop.
  bool idle = false;
  {
    std::lock_guard lock(lock_);
    idle = processList_.empty() && pendingList_.empty();
  }
  auto service = preActServiceIfMade();
  if (idle && service && service->isFinish()) VanyxSDKConfig::sharedInstance().setIsMultiPairing(false);
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  delayed_.perform(kMultiWatcherKey, kMultiWatcherInterval, [weak, generation] {
    if (auto self = weak.lock()) self->checkTaskRunning(generation);
  });
}

// ---- the cloud poll ----

void VanyxSmartBLEWifiMultier::pollDeviceWithToken(uint64_t generation, const std::string& token) {
  // A stop or a new start ends the chain here: no request is sent and no next poll is armed.
  if (!current(generation)) return;
  // Only a 14-character token is cut: characters 3 to 10 are sent, so "AABBBBBBBBCCCC" gives
  // "BBBBBBBB". Any other length sends an empty token.
  const std::string pollToken = token.size() == 14 ? token.substr(2, 8) : std::string();
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  request_->getDeviceListWithToken(
      pollToken,
      [weak, generation, pollToken](const Value& result) {
        if (auto self = weak.lock()) self->handlePollAnswer(generation, result, pollToken);
      },
      [weak, generation](const VanyxError& error) {
        if (auto self = weak.lock()) self->handlePollFailure(generation, error);
      });
  // Counted from the sending of this request, not from its answer, so a slow or failed request
  // does not hold up the next. Two answers may therefore overlap, and publishedSet_ keeps a device
  // from being handled twice.
  delayed_.perform(kMultiPollKey, kMultiPollInterval, [weak, generation, token] {
    if (auto self = weak.lock()) self->pollDeviceWithToken(generation, token);
  });
}

void VanyxSmartBLEWifiMultier::handlePollFailure(uint64_t generation, const VanyxError& error) {
  if (!current(generation)) return;
  // Only an expired token ends the polling; isPolling_ is cleared so that the next start may begin
  // a new poll. After any other failure the poll goes on. Either way the app gets the error,
  // without a device.
  if (error.failureReason() == "EXPIRE") {
    {
      std::lock_guard lock(lock_);
      isPolling_ = false;
    }
    delayed_.cancel(kMultiPollKey);
  }
  deliver(nullptr, vanyxsdk_errorWithCodeString(std::to_string(error.code), error.message), "");
}

// Goes through the devices the cloud lists for the token: each one newly online is handed to
// deviceOnline, and each failed one is delivered as an error. A device that cannot be read is
// skipped without affecting the others.
void VanyxSmartBLEWifiMultier::handlePollAnswer(uint64_t generation, const Value& result, const std::string& pollToken) {
  if (!current(generation)) return;
  const VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(result);
  for (const auto& entry : list.successDevices) {
    auto model = VanyxSmartDeviceModel::modelWithDictionary(entry.device);
    if (!model) continue;
    model->setDevId(entry.devId);
    // The token is added to a copy of the record, which then replaces the old one. When the model
    // has no dictionary of its own, the entry's is used.
    Value origin = model->originJson().is_object() ? model->originJson() : entry.device;
    origin["token"] = pollToken;
    model->setOriginJson(origin);
    const bool online = model->isOnline() || vanyxsdk_toBool(entry.device.value("isOnline", Value(false)));
    const std::string uuid = model->uuid();
    {
      std::lock_guard lock(lock_);
      // A device that is listed but not yet online is passed over and not marked, so a later poll
      // can still take it. The check and the insertion share one lock, so of two overlapping
      // answers only one goes on.
      if (publishedSet_.count(uuid) || !online) continue;
      publishedSet_.insert(uuid);
      processList_.erase(std::remove(processList_.begin(), processList_.end(), uuid), processList_.end());
    }
    deviceOnline(generation, model);
  }
  for (const auto& entry : list.errorDevices) {
    deliver(nullptr, errorOfEntry(entry.device), "");
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointCancel, Value());
  }
}

// A record without "meta" or without the flag counts as enabled; only a flag that reads as false
// keeps the device from becoming a batch master.
bool VanyxSmartBLEWifiMultier::wifiEnabledOf(const Value& originJson) {
  const Value meta = originJson.is_object() ? originJson.value("meta", Value()) : Value();
  if (!meta.is_object() || !meta.contains("wifiEnable")) return true;
  return vanyxsdk_toBool(meta["wifiEnable"]);
}

// A missing code or message becomes an empty text, so an incomplete entry still gives an error to
// deliver.
VanyxError VanyxSmartBLEWifiMultier::errorOfEntry(const Value& entry) {
  const Value code = entry.is_object() ? entry.value("errorCode", Value()) : Value();
  const Value message = entry.is_object() ? entry.value("errorMsg", Value()) : Value();
  return vanyxsdk_errorWithCodeString(code.is_null() ? "" : vanyxsdk_toString(code),
                                      message.is_null() ? "" : vanyxsdk_toString(message));
}

// Completes a device that came online: subscribes to it, fetches its full record and delivers
// that. Once both requests have answered, a beacon-Wi-Fi device is used as master for the waiting
// batch.
void VanyxSmartBLEWifiMultier::deviceOnline(uint64_t generation, const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  struct Join {
    // One for the subscription and one for the record. Each path of both calls joined once,
    // failures included; a path that left it out would hold the batch back for good.
    std::atomic<int> left{2};
  };
  auto join = std::make_shared<Join>();
  auto joined = [join, model] {
    if (--join->left != 0) return;
    vanyxsdk_dispatch_async_on_default_global_thread([model] {
      auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid());
      auto adv = session ? session->fields().advModel : nullptr;
      if (adv && adv->isBeaconWiFi && wifiEnabledOf(model->originJson())) {
        VanyxBLEBWHelper::sharedInstance().startActTalvexWithMaster(model);
      }
    });
  };
  model->subscribeWithSuccess([joined] { joined(); }, [joined](const VanyxError&) { joined(); });
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  const std::string devId = model->devId();
  const std::string uuid = model->uuid();
  VanyxSmartDevice::syncDeviceInfoWithDevId(
      devId,
      [weak, generation, joined, devId, uuid](const std::shared_ptr<VanyxSmartDeviceModel>& synced) {
        auto self = weak.lock();
        if (!self || !synced || !self->current(generation)) {
          // Counted even when the run is over or no record came, so the batch decision does not
          // hang on this result.
          joined();
          return;
        }
        // Cached before the lookup by id, so that the lookup can find it; if it finds nothing, the
        // fetched record itself is used.
        VanyxCoreCacheService::sharedInstance().addDeviceModel(synced);
        auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
        auto final = device ? device->deviceModel() : synced;
        // Called only after the record is in the cache, so a batch started from here finds its
        // master there.
        joined();
        std::shared_ptr<VanyxBLEAdvModel> adv;
        {
          std::lock_guard lock(self->lock_);
          // The address joins the uuid in the set, so published answers for either. It must be
          // asked in this same form, in lower case and without colons.
          if (final) self->publishedSet_.insert(multiNormalisedMac(final->mac()));
          auto t = self->trackDict_.find(uuid);
          if (t != self->trackDict_.end()) t->second->setPoll_time(Clock::wallNow());
        }
        // Made only to carry the uuid and the product id into deviceAttributes; it is not a
        // scanned device.
        auto advModel = std::make_shared<VanyxBLEAdvModel>();
        advModel->uuid = uuid;
        advModel->productId = final ? final->productId() : "";
        self->sendEvent(kVanyxBLEWifiPointSuccess, uuid, self->deviceAttributes(advModel),
                        &VanyxSmartBLEWifiMultierTracker::eventSuceessWithStartDate);
        // The key must stay empty: the poll has already put this uuid into publishedSet_, so with
        // the uuid as key the success would suppress itself.
        self->deliver(final, std::nullopt, "");
      },
      [joined](const VanyxError&) { joined(); });
}

// ---- beacon-Wi-Fi device reports ----

void VanyxSmartBLEWifiMultier::beaconWiFiErrorUpload(const Notification& notification) {
  const Value& info = notification.userInfo;
  if (!info.is_object()) return;
  const std::string uuid = vanyxsdk_toString(info.value("uuid", Value()));
  const int64_t stage = vanyxsdk_toInt(info.value("stage", Value(0)));
  const int64_t status = vanyxsdk_toInt(info.value("status", Value(0)));
  // Stage 2 with status 3 gives "23". A device that repeats its last report is ignored, while a
  // changed stage or status is looked at again.
  const std::string key = std::to_string(stage) + std::to_string(status);
  {
    std::lock_guard lock(lock_);
    auto it = uploadedErrorBWDevs_.find(uuid);
    if (it != uploadedErrorBWDevs_.end() && it->second == key) return;
    // Stored before the status is judged, so reports without an error count as the last one too.
    // After "23", "20", "23" the error is delivered twice, because the second "23" follows a
    // different report.
    uploadedErrorBWDevs_[uuid] = key;
  }
  // 0 and 9 are not passed on as failures; any other status becomes the error's code.
  if (status == 0 || status == 9) return;
  VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(
      static_cast<int32_t>(status), fmt::format("receive device report stage={}, status={}", stage, status));
  error.userInfo["uuid"] = uuid;
  deliver(nullptr, error, uuid);
}

// ---- pre-activation ----

std::shared_ptr<VanyxBLEBWPreActiveService> VanyxSmartBLEWifiMultier::preActServiceIfMade() const {
  // Gives null when no device has needed pre-activation, so that starting, stopping and removing
  // do not create the service just to ask it.
  std::lock_guard lock(lock_);
  return preActService_;
}

// Makes the service on first use, under the lock, so that two callers get the same one. The
// callbacks are set on each call and hold this object weakly; the service does not keep its owner
// alive.
std::shared_ptr<VanyxBLEBWPreActiveService> VanyxSmartBLEWifiMultier::preActService() {
  std::shared_ptr<VanyxBLEBWPreActiveService> service;
  {
    std::lock_guard lock(lock_);
    if (!preActService_) preActService_ = VanyxBLEBWPreActiveService::create();
    service = preActService_;
  }
  std::weak_ptr<VanyxSmartBLEWifiMultier> weak = weak_from_this();
  service->setActiveCallback([weak](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->bleWifiMuliterDidReceiveBLEWifiConfigDevice(*self, model, std::nullopt);
  });
  // A device dropped after its retries is told to the app, not left pending unseen.
  service->setFailureCallback([weak](const std::shared_ptr<VanyxSmartDeviceModel>& model, const VanyxError& error) {
    // Passes through deliver, so a failure for a device already published is dropped. Without a
    // model the key is empty and the error is delivered in any case.
    if (auto self = weak.lock()) self->deliver(model, error, model ? model->uuid() : std::string());
  });
  return service;
}

// ---- state ----

bool VanyxSmartBLEWifiMultier::activing() const {
  std::lock_guard lock(lock_);
  return activing_;
}
bool VanyxSmartBLEWifiMultier::isPolling() const {
  std::lock_guard lock(lock_);
  return isPolling_;
}
size_t VanyxSmartBLEWifiMultier::pendingCount() const {
  std::lock_guard lock(lock_);
  return pendingList_.size();
}
std::vector<std::string> VanyxSmartBLEWifiMultier::processList() const {
  std::lock_guard lock(lock_);
  // Returns a copy made under the lock, so the caller may go through it while the run changes the
  // list.
  return processList_;
}
bool VanyxSmartBLEWifiMultier::published(const std::string& uuidOrMac) const {
  std::lock_guard lock(lock_);
  // Takes a uuid as it stands or an address in the normalised form; nothing is converted here.
  return publishedSet_.count(uuidOrMac) != 0;
}
std::shared_ptr<VanyxSmartBLEWifiMultierTracker> VanyxSmartBLEWifiMultier::trackerOf(const std::string& uuid) const {
  std::lock_guard lock(lock_);
  auto it = trackDict_.find(uuid);
  // Null for a device that never entered the ordinary road, since only appendNormalDevice makes
  // trackers.
  return it == trackDict_.end() ? nullptr : it->second;
}

}  // namespace vanyx
