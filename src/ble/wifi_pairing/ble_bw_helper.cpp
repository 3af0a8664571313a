#include "ble/wifi_pairing/ble_bw_helper.h"

#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/smart_ble_pair_configuration.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "ble/wifi_pairing/ble_wifi_configuration.h"
#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

constexpr const char* kBWFlushKey = "bwFlush";
constexpr const char* kBWRcsRetryKey = "bwRcsRetry";
constexpr const char* kBWLoopKey = "bwPendingLoop";
constexpr const char* kBWResendKey = "bwResend";
constexpr auto kBWFlushDelay = std::chrono::seconds(1);
constexpr auto kBWRetryDelay = std::chrono::seconds(2);
constexpr const char* kBWSecurityConfigsApi = "vanyx.m.device.security.config.all";
constexpr const char* kBWBatchAuthApi = "m.vanyx.fa.config.batch.get";
constexpr int64_t kBWBatchTimeoutSeconds = 60;

std::string bwTextOf(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : vanyxsdk_toString(*it);
}

bool bwHasErrorCode(const Value& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("errorCode");
  return it != entry.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
}

}  // namespace

VanyxBLEBWHelper& VanyxBLEBWHelper::sharedInstance() { return *shared(); }

std::shared_ptr<VanyxBLEBWHelper> VanyxBLEBWHelper::shared() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEBWHelper>> instance(std::make_shared<VanyxBLEBWHelper>());
  return instance.get();
}

VanyxBLEBWHelper::VanyxBLEBWHelper() : request_(std::make_shared<VanyxSmartRequest>()) {}
VanyxBLEBWHelper::~VanyxBLEBWHelper() = default;

// ---- security configurations ----

void VanyxBLEBWHelper::getRcs() {
  {
    std::lock_guard lock(bwLock_);
    if (rcsReq_ || !rcs_.empty()) return;
    rcsReq_ = true;
  }
  std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
  const uint64_t generation = generation_.load();
  request_->requestWithApiName(
      kBWSecurityConfigsApi, Value::object(), "1.0",
      [weak](const Value& result) {
        auto self = weak.lock();
        if (!self) return;
        // Kept for the process: the configurations do not depend on the run.
        std::lock_guard lock(self->bwLock_);
        self->rcs_ = result.is_object() ? result : Value::object();
      },
      [weak, generation](const VanyxError& error) {
        auto self = weak.lock();
        if (!self) return;
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[bwHelper] security configs failed: {}", error.code);
        bool retry = false;
        {
          std::lock_guard lock(self->bwLock_);
          self->rcsReq_ = false;
          // Bounded per run; once given up, the next discovery asks again.
          if (self->current(generation)) retry = ++self->rcsFailures_ <= self->rcsRetryLimit_.load();
          if (!retry) self->rcsFailures_ = 0;
        }
        if (!retry) return;
        self->delayed_.perform(kBWRcsRetryKey, kBWRetryDelay, [weak, generation] {
          auto again = weak.lock();
          if (again && again->current(generation)) again->getRcs();
        });
      });
}

// ---- discovery and authorisation ----

void VanyxBLEBWHelper::discoveryBWDevice(const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame) {
  if (!frame) return;
  getRcs();
  const Bytes params = frame->params();
  if (params.size() < 10) return;
  const std::string random = vanyxsdk_hexString(Bytes(params.begin(), params.begin() + 6));
  const std::string sign = vanyxsdk_hexString(Bytes(params.begin() + 6, params.begin() + 10));
  const std::string mac = frame->mac();
  bool flushNow = false;
  bool armTimer = false;
  {
    std::lock_guard lock(bwLock_);
    macList_.insert(mac);
    auto known = authedDevs_.find(mac);
    if (known != authedDevs_.end() && known->second == random) return;
    frameDict_[mac] = frame;
    bwList_.push_back(Value{{"mac", mac}, {"random", random}, {"sign", sign}});
    authedDevs_[mac] = random;
    if (bwList_.size() >= kVanyxBLEBWFlushCount) {
      flushNow = true;
    } else if (!bwTimerArmed_) {
      bwTimerArmed_ = true;
      armTimer = true;
    }
  }
  if (flushNow) {
    flushBwList();
    return;
  }
  if (armTimer) {
    std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
    delayed_.perform(kBWFlushKey, kBWFlushDelay, [weak] {
      if (auto self = weak.lock()) self->flushBwList();
    });
  }
}

void VanyxBLEBWHelper::flushBwList() {
  Value list;
  {
    std::lock_guard lock(bwLock_);
    list = std::exchange(bwList_, Value::array());
    bwTimerArmed_ = false;
  }
  delayed_.cancel(kBWFlushKey);
  if (!list.is_array() || list.empty()) return;
  batchAuthWithList(list, generation_.load());
}

std::map<std::string, Value> VanyxBLEBWHelper::authorisedEntriesOf(const Value& answer,
                                                                   const std::set<std::string>& macs) {
  std::map<std::string, Value> out;
  if (!answer.is_object()) return out;
  for (const auto& mac : macs) {
    auto it = answer.find(mac);
    if (it != answer.end() && it->is_object()) out[mac] = *it;
  }
  return out;
}

void VanyxBLEBWHelper::batchAuthWithList(const Value& list, uint64_t generation) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[bwHelper] authorise {} devices", list.size());
  std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
  request_->requestWithApiName(
      kBWBatchAuthApi, Value{{"jsonParam", list}}, "1.0",
      [weak, generation](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->current(generation) || !result.is_object()) return;
        std::lock_guard lock(self->bwLock_);
        for (auto& [mac, entry] : authorisedEntriesOf(result, self->macList_)) {
          const std::string uuid = bwTextOf(entry, "uuid");
          auto frame = self->frameDict_.find(mac);
          if (frame != self->frameDict_.end() && !uuid.empty()) self->frameMap_[uuid] = frame->second;
          if (!bwHasErrorCode(entry)) self->bwConfigInfos_[mac] = entry;
        }
      },
      [](const VanyxError& error) {
        // Sent again only when the devices advertise a new random.
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[bwHelper] authorisation failed: {} {}", error.code, error.message);
      });
}

// ---- pending devices ----

void VanyxBLEBWHelper::appendTalvexDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  if (!device) return;
  std::lock_guard lock(talvexLock_);
  if (std::find(talvexDevices_.begin(), talvexDevices_.end(), device) == talvexDevices_.end())
    talvexDevices_.push_back(device);
}

bool VanyxBLEBWHelper::removeTalvexDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  std::lock_guard lock(talvexLock_);
  auto it = std::find(talvexDevices_.begin(), talvexDevices_.end(), device);
  if (it == talvexDevices_.end()) return false;
  talvexDevices_.erase(it);
  return true;
}

std::vector<std::shared_ptr<VanyxBLEAdvModel>> VanyxBLEBWHelper::splitTalvexDevicesWithCount(int32_t count) {
  std::lock_guard lock(talvexLock_);
  const size_t n = count <= 0 ? 0 : std::min(static_cast<size_t>(count), talvexDevices_.size());
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> out(talvexDevices_.begin(), talvexDevices_.begin() + n);
  talvexDevices_.erase(talvexDevices_.begin(), talvexDevices_.begin() + n);
  return out;
}

void VanyxBLEBWHelper::setDevDidStartCallback(DeviceCallback callback) {
  std::lock_guard lock(talvexLock_);
  devDidStartCallback_ = std::move(callback);
}

void VanyxBLEBWHelper::setDegradeCallback(DeviceCallback callback) {
  std::lock_guard lock(talvexLock_);
  degradeCallback_ = std::move(callback);
}

// ---- the first master ----

void VanyxBLEBWHelper::setConfig(std::shared_ptr<VanyxSmartBLEWifiConfiguration> config) {
  bool check = false;
  {
    std::lock_guard lock(talvexLock_);
    config_ = std::move(config);
    check = !masterActing_;
  }
  if (check) checkMaster();
}

std::shared_ptr<VanyxSmartBLEWifiConfiguration> VanyxBLEBWHelper::config() const {
  std::lock_guard lock(talvexLock_);
  return config_;
}

void VanyxBLEBWHelper::checkMaster() {
  std::shared_ptr<VanyxBLEAdvModel> first;
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config;
  {
    std::lock_guard lock(talvexLock_);
    for (const auto& [devId, master] : masterList_) {
      if (VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return;
    }
    config = config_;
    if (!config || talvexDevices_.empty()) return;
    masterActing_ = true;
    first = talvexDevices_.front();
    talvexDevices_.erase(talvexDevices_.begin());
  }
  auto pair = std::make_shared<VanyxSmartBLEPairConfiguration>();
  pair->setSsid(config->ssid());
  pair->setPwd(config->pwd());
  pair->setToken(config->token());
  pair->setTimeout(config->timeout());
  pair->setHomeId(config->homeId());
  pair->setUuid(first->uuid.value_or(""));
  pair->setPid(first->productId.value_or(""));
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[bwHelper] no master: pairing {} alone", pair->uuid());
  std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
  const uint64_t generation = generation_.load();
  // Success needs nothing here: the device becomes a master once the cloud reports it. A refused start
  // moves on to the next device; a failed pairing does through the activator's error report.
  VanyxSmartBLEWifiActivator::sharedInstance().startConfigBLEWifiDeviceWithConfiguration(pair, nullptr, [weak, generation] {
    auto self = weak.lock();
    if (self && self->current(generation)) self->checkMaster();
  });
}

// ---- batches ----

Value VanyxBLEBWHelper::devsEntryOf(const Value& entry, const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame) {
  Value out = entry.is_object() ? entry : Value::object();
  out.erase("uuid");
  out["sl"] = frame ? frame->sl() : 0;
  if (frame) out["mac"] = frame->mac();
  return out;
}

Value VanyxBLEBWHelper::batchMessage(const std::string& token, const Value& devs, const Value& rcs) {
  return Value{{"devConfig", "addDevice2.0"}, {"token", token}, {"timeout", kBWBatchTimeoutSeconds},
               {"devs", devs}, {"rcs", rcs}};
}

void VanyxBLEBWHelper::startActTalvexWithMaster(const std::shared_ptr<VanyxSmartDeviceModel>& master) {
  const uint64_t generation = generation_.load();
  bool startLoop = false;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> batch;
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config;
  DeviceCallback degrade;
  {
    std::lock_guard lock(talvexLock_);
    startLoop = !isLooping_;
    isLooping_ = true;
  }
  if (startLoop) {
    std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
    delayed_.perform(kBWLoopKey, kBWRetryDelay, mainQueue(), [weak, generation] {
      if (auto self = weak.lock()) self->checkPendingList(generation);
    });
  }
  if (!master || master->devId().empty()) return;
  {
    std::lock_guard lock(talvexLock_);
    if (talvexDevices_.empty()) return;
    masterList_[master->devId()] = master;
    config = config_;
    degrade = degradeCallback_;
  }
  // A device's frame is the one its authorisation bound to its uuid (or the one a batch attached before).
  auto frameOf = [this](const std::shared_ptr<VanyxBLEAdvModel>& device) {
    std::lock_guard lock(bwLock_);
    auto it = frameMap_.find(device->uuid.value_or(""));
    return it != frameMap_.end() ? it->second : device->bcframe();
  };
  {
    std::lock_guard lock(talvexLock_);
    bool secure = false;
    for (const auto& device : talvexDevices_) {
      auto frame = frameOf(device);
      if (frame && frame->sl() > 0) secure = true;
    }
    const size_t size = std::min(secure ? kVanyxBLEBWSecureBatchSize : kVanyxBLEBWBatchSize, talvexDevices_.size());
    batch.assign(talvexDevices_.begin(), talvexDevices_.begin() + size);
    talvexDevices_.erase(talvexDevices_.begin(), talvexDevices_.begin() + size);
  }
  auto accepted = std::make_shared<std::vector<std::shared_ptr<VanyxBLEAdvModel>>>();
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> unauthorised;
  Value devs = Value::array();
  std::set<std::string> levels;
  Value rcs = Value::object();
  {
    std::lock_guard lock(bwLock_);
    for (const auto& device : batch) {
      const std::string uuid = device->uuid.value_or("");
      bool found = false;
      for (const auto& [mac, entry] : bwConfigInfos_) {
        if (uuid.empty() || bwTextOf(entry, "uuid") != uuid) continue;
        auto it = frameMap_.find(uuid);
        auto frame = it != frameMap_.end() ? it->second : nullptr;
        device->mac = mac;
        device->setBcframe(frame);
        devs.push_back(devsEntryOf(entry, frame));
        levels.insert(std::to_string(frame ? frame->sl() : 0));
        found = true;
        break;
      }
      if (found) {
        accepted->push_back(device);
      } else {
        unauthorised.push_back(device);
      }
    }
    for (const auto& level : levels) {
      auto it = rcs_.find(level);
      if (it != rcs_.end()) rcs[level] = *it;
    }
  }
  // Not dropped unseen: ordinary pairing can still reach a device the cloud did not authorise for a batch.
  for (const auto& device : unauthorised) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[bwHelper] {} not authorised: ordinary pairing", device->uuid.value_or(""));
    if (degrade) degrade(device);
  }
  if (accepted->empty()) return;
  const Value message = batchMessage(config ? config->token() : std::string(), devs, rcs);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[bwHelper] batch of {} to {} token {}", accepted->size(), master->devId(),
             vanyxsdk_pairingTokenForLog(config ? config->token() : std::string()));
  auto started = std::make_shared<std::atomic<bool>>(false);
  sendBatch(generation, master, message, accepted, started);
  // Sent again 2 s later: the master may miss the first; the devices start once.
  std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
  delayed_.perform(kBWResendKey, kBWRetryDelay, mainQueue(), [weak, generation, master, message, accepted, started] {
    if (auto self = weak.lock()) self->sendBatch(generation, master, message, accepted, started);
  });
}

void VanyxBLEBWHelper::sendBatch(uint64_t generation, const std::shared_ptr<VanyxSmartDeviceModel>& master,
                                 const Value& message,
                                 std::shared_ptr<std::vector<std::shared_ptr<VanyxBLEAdvModel>>> accepted,
                                 std::shared_ptr<std::atomic<bool>> started) {
  if (!current(generation)) return;
  {
    std::lock_guard lock(talvexLock_);
    masterList_.erase(master->devId());
  }
  auto device = VanyxSmartDevice::deviceWithDeviceId(master->devId());
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[bwHelper] master {} unknown", master->devId());
    return;
  }
  std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
  device->publishCustomMessageWithData(
      message, kVanyxBLEBWBatchProtocol,
      [weak, generation, accepted, started] {
        auto self = weak.lock();
        if (!self || !self->current(generation) || started->exchange(true)) return;
        DeviceCallback callback;
        {
          std::lock_guard lock(self->talvexLock_);
          callback = self->devDidStartCallback_;
        }
        if (!callback) return;
        for (const auto& d : *accepted) callback(d);
      },
      [](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[bwHelper] batch publication failed: {}", error.code);
      });
}

void VanyxBLEBWHelper::checkPendingList(uint64_t generation) {
  if (!current(generation)) return;
  std::shared_ptr<VanyxSmartDeviceModel> master;
  {
    std::lock_guard lock(talvexLock_);
    isLooping_ = true;
    if (!masterList_.empty()) master = masterList_.rbegin()->second;
  }
  startActTalvexWithMaster(master);
  std::weak_ptr<VanyxBLEBWHelper> weak = weak_from_this();
  delayed_.perform(kBWLoopKey, kBWRetryDelay, mainQueue(), [weak, generation] {
    if (auto self = weak.lock()) self->checkPendingList(generation);
  });
}

// ---- stop ----

void VanyxBLEBWHelper::stop() {
  ++generation_;
  delayed_.cancel(kBWLoopKey);
  delayed_.cancel(kBWRcsRetryKey);
  delayed_.cancel(kBWResendKey);
  {
    std::lock_guard lock(talvexLock_);
    masterActing_ = false;
    isLooping_ = false;
    masterList_.clear();
    talvexDevices_.clear();
  }
  std::lock_guard lock(bwLock_);
  macList_.clear();
  bwList_ = Value::array();
  bwConfigInfos_.clear();
  authedDevs_.clear();
  rcsFailures_ = 0;
}

// ---- state ----

std::vector<std::shared_ptr<VanyxBLEAdvModel>> VanyxBLEBWHelper::talvexDevices() const {
  std::lock_guard lock(talvexLock_);
  return talvexDevices_;
}
size_t VanyxBLEBWHelper::masterCount() const {
  std::lock_guard lock(talvexLock_);
  return masterList_.size();
}
bool VanyxBLEBWHelper::masterActing() const {
  std::lock_guard lock(talvexLock_);
  return masterActing_;
}
Value VanyxBLEBWHelper::rcs() const {
  std::lock_guard lock(bwLock_);
  return rcs_;
}
Value VanyxBLEBWHelper::bwConfigInfos() const {
  std::lock_guard lock(bwLock_);
  Value out = Value::object();
  for (const auto& [mac, entry] : bwConfigInfos_) out[mac] = entry;
  return out;
}
std::map<std::string, std::string> VanyxBLEBWHelper::authedDevs() const {
  std::lock_guard lock(bwLock_);
  return authedDevs_;
}

void VanyxBLEBWHelper::resetForTesting() {
  stop();
  delayed_.cancelAll();
  {
    std::lock_guard lock(talvexLock_);
    config_.reset();
    devDidStartCallback_ = nullptr;
    degradeCallback_ = nullptr;
  }
  std::lock_guard lock(bwLock_);
  rcsReq_ = false;
  rcs_ = Value::object();
  bwTimerArmed_ = false;
  frameDict_.clear();
  frameMap_.clear();
  rcsRetryLimit_ = 3;
}

}  // namespace vanyx
