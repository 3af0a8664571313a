#include "ble/report/ble_dp_data_cache.h"

#include <cmath>
#include <future>

#include "ble/manager/ble_local_encryption.h"
#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/time_util.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx {
namespace {

constexpr int kCacheConnected = 2;

bool cacheTypeKnown(int type) { return type == 0 || type == 1; }

std::string cacheBatchVersion(int type) { return type == 0 ? "1.0" : "2.0"; }

}  // namespace

std::shared_ptr<VanyxBLEDPDataCache> VanyxBLEDPDataCache::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEDPDataCache>> cache(
      std::shared_ptr<VanyxBLEDPDataCache>(new VanyxBLEDPDataCache()));
  return *cache;
}

VanyxBLEDPDataCache::VanyxBLEDPDataCache()
    : queue_(DispatchQueue::create("com.vanyx.unsync.dpcache.cache")), request_(std::make_shared<VanyxSmartRequest>()) {}

VanyxBLEDPDataCache::~VanyxBLEDPDataCache() = default;

std::string VanyxBLEDPDataCache::getCachePathWithType(int type) {
  if (type == 0) return "ble/detail";
  if (type == 1) return "ble/detail3";
  return "";
}

std::string VanyxBLEDPDataCache::getReportDpsTime(const std::optional<std::string>& dpsTime) {
  if (dpsTime && !dpsTime->empty()) return *dpsTime;
  return std::to_string(static_cast<int64_t>(std::floor(vanyxsdk_serverTimeIntervalSince1970())));
}

bool VanyxBLEDPDataCache::ignoreCacheError(const VanyxError& error) {
  const std::string reason = error.failureReason();
  return reason == "ILLEGAL" || reason == "PERMISSION_DENIED" || reason == "NOT_EXISTS";
}

Value VanyxBLEDPDataCache::readFile(int type) const {
  auto content = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(getCachePathWithType(type));
  return content && content->is_object() ? *content : Value::object();
}

void VanyxBLEDPDataCache::writeFile(int type, const Value& content) const {
  VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(content, getCachePathWithType(type));
}

void VanyxBLEDPDataCache::restoreDataWithDevId(const std::string& devId, const Value& dps,
                                               const std::optional<std::string>& dpsTime, int type) {
  if (!cacheTypeKnown(type) || devId.empty()) return;
  const std::string time = getReportDpsTime(dpsTime);
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, devId, dps, time, type] {
    auto self = weak.lock();
    if (!self) return;
    Value content = self->readFile(type);
    Value& list = content[devId];
    if (!list.is_array()) list = Value::array();
    list.push_back(Value{{"dpsTime", time}, {"dps", dps}});
    self->writeFile(type, content);
  });
}

void VanyxBLEDPDataCache::startListenMQTTState() {
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->counters_ = {0, 0};
    self->listening_ = true;
  });
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.removeDelegate(this);
  channel.addDelegate(shared_from_this());
  if (channel.isConnected()) {
    reportDataToServiceWithType(0);
    reportDataToServiceWithType(1);
  }
}

void VanyxBLEDPDataCache::stopListenMQTTState() {
  VanyxSmartMQTTChannel::sharedInstance().removeDelegate(this);
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->listening_ = false;
  });
}

bool VanyxBLEDPDataCache::isListening() const {
  bool listening = false;
  queue_->sync([&] { listening = listening_; });
  return listening;
}

void VanyxBLEDPDataCache::mqttChannelConnectState(VanyxSmartMQTTChannel&, int state, const std::optional<VanyxError>&) {
  if (state != kCacheConnected) return;
  reportDataToServiceWithType(0);
  reportDataToServiceWithType(1);
}

void VanyxBLEDPDataCache::reportDataToServiceWithType(int type) {
  if (!cacheTypeKnown(type)) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, type] {
    if (auto self = weak.lock()) self->replayNow(type);
  });
}

void VanyxBLEDPDataCache::replayNow(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  if (replay.running) return;  // the replay under way sends what this one would
  const Value content = readFile(type);
  replay.devices.clear();
  for (const auto& [devId, unused] : content.items()) replay.devices.push_back(devId);
  replay.running = true;
  nextBatch(type);
}

void VanyxBLEDPDataCache::nextBatch(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  while (!replay.devices.empty()) {
    const std::string devId = replay.devices.front();
    Value content = readFile(type);
    const Value list = content.contains(devId) ? content[devId] : Value();
    if (!list.is_array() || list.empty()) {
      content.erase(devId);
      writeFile(type, content);
      replay.devices.pop_front();
      continue;
    }
    const size_t count = std::min(list.size(), kBatchSize);
    Value batch = Value::array();
    for (size_t i = 0; i < count; ++i) batch.push_back(list[i]);
    replay.batchCount = count;
    replay.attempt = nextAttempt_++;
    const uint64_t attempt = replay.attempt;
    std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
    replay.timer = queue_->after(secondsToDuration(kAnswerSeconds), [weak, type, attempt] {
      auto self = weak.lock();
      if (!self || self->replays_[static_cast<size_t>(type)].attempt != attempt) return;
      VANYX_LOGE(kVanyxSmartKitLogModule, "[dp cache] batch of type {} unanswered", type);
      self->endDeviceTurn(type);
    });
    int& counter = counters_[static_cast<size_t>(type)];
    if (counter > kBatchesPerListening) return;  // no more requests this listening period: the wait ends it
    const Value params = {{"devId", devId}, {"batchDps", batch}, {"gwId", devId}};
    auto answer = [weak, type, attempt](bool success, std::optional<VanyxError> error) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak, type, attempt, success, error] {
        if (auto me = weak.lock()) me->onAnswer(type, attempt, success, error);
      });
    };
    request_->requestWithApiName(
        kVanyxDpBatchReportApi, params, cacheBatchVersion(type), [answer](const Value&) { answer(true, std::nullopt); },
        [answer](const VanyxError& error) { answer(false, error); });
    return;
  }
  replay.running = false;
  replay.attempt = 0;
}

void VanyxBLEDPDataCache::onAnswer(int type, uint64_t attempt, bool success, const std::optional<VanyxError>& error) {
  ++counters_[static_cast<size_t>(type)];
  Replay& replay = replays_[static_cast<size_t>(type)];
  // An answer after its time changes nothing: the entries stay for the next replay.
  if (replay.attempt != attempt || replay.devices.empty()) return;
  replay.timer.cancel();
  replay.attempt = 0;
  const bool drop = success || (error && ignoreCacheError(*error));
  if (drop) {
    // Additions only append and run on this queue: the front entries are still the batch sent.
    const std::string& devId = replay.devices.front();
    Value content = readFile(type);
    Value& list = content[devId];
    if (list.is_array()) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(replay.batchCount, list.size())));
    writeFile(type, content);
  }
  if (!success) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[dp cache] batch of type {} failed: {}", type, error ? error->message : "");
    endDeviceTurn(type);
    return;
  }
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  replay.timer = queue_->after(secondsToDuration(kBetweenBatchesSeconds), [weak, type] {
    if (auto self = weak.lock()) self->nextBatch(type);
  });
}

void VanyxBLEDPDataCache::endDeviceTurn(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  replay.attempt = 0;
  if (!replay.devices.empty()) replay.devices.pop_front();
  nextBatch(type);
}

Value VanyxBLEDPDataCache::storedEntries(int type) {
  Value content = Value::object();
  if (!cacheTypeKnown(type)) return content;
  queue_->sync([&] { content = readFile(type); });
  return content;
}

void VanyxBLEDPDataCache::afterQueuedWork(std::function<void()> task) {
  if (task) queue_->async(std::move(task));
}

bool VanyxBLEDPDataCache::isReplaying(int type) {
  bool running = false;
  if (!cacheTypeKnown(type)) return false;
  queue_->sync([&] { running = replays_[static_cast<size_t>(type)].running; });
  return running;
}

}  // namespace vanyx
