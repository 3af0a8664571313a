#include "ble/report/ble_dp_data_cache.h"

#include <cmath>
#include <utility>

#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/safe_id.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/user_notifications.h"

namespace vanyx {
namespace {

constexpr int kCacheConnected = 2;
// The document's next entry number, under a key no device id can have (device ids are safe ids).
constexpr std::string_view kCacheNextSeqKey = "#seq";
constexpr std::string_view kCacheSeqKey = "seq";

bool cacheTypeKnown(int type) { return type == 0 || type == 1; }

std::string cacheBatchVersion(int type) { return type == 0 ? "1.0" : "2.0"; }

std::string cacheNewRunId() { return vanyxsdk_hexString(vanyxsdk_randomBytes(8)); }

// The entry as the cloud gets it: without the document's number.
Value cacheSentForm(const Value& entry) {
  Value sent = entry;
  if (sent.is_object()) sent.erase(std::string(kCacheSeqKey));
  return sent;
}

}  // namespace

std::shared_ptr<VanyxBLEDPDataCache> VanyxBLEDPDataCache::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEDPDataCache>> cache(
      std::shared_ptr<VanyxBLEDPDataCache>(new VanyxBLEDPDataCache()));
  return *cache;
}

VanyxBLEDPDataCache::VanyxBLEDPDataCache()
    : queue_(DispatchQueue::create("com.vanyx.unsync.dpcache.cache")),
      request_(std::make_shared<VanyxSmartRequest>()),
      runId_(cacheNewRunId()) {}

VanyxBLEDPDataCache::~VanyxBLEDPDataCache() = default;

bool VanyxBLEDPDataCache::numberDocumentEntries(Value& content) {
  if (!content.is_object()) return false;
  int64_t next = 1;
  if (auto it = content.find(std::string(kCacheNextSeqKey)); it != content.end() && it->is_number_integer()) {
    next = std::max<int64_t>(1, it->get<int64_t>());
  }
  bool changed = false;
  for (auto& [key, list] : content.items()) {
    if (key == kCacheNextSeqKey || !list.is_array()) continue;
    for (auto& entry : list) {
      if (!entry.is_object()) continue;
      auto seq = entry.find(std::string(kCacheSeqKey));
      if (seq != entry.end() && seq->is_number_integer()) {
        next = std::max(next, seq->get<int64_t>() + 1);
        continue;
      }
      entry[std::string(kCacheSeqKey)] = next++;
      changed = true;
    }
  }
  content[std::string(kCacheNextSeqKey)] = next;
  return changed;
}

std::vector<VanyxBLEDPDataCache::PendingLeftover> VanyxBLEDPDataCache::leftoverPendingBatches(const Value& content,
                                                                                             const std::string& runId,
                                                                                             Value* kept) {
  std::vector<PendingLeftover> leftovers;
  if (kept) *kept = Value::object();
  if (!content.is_object()) return leftovers;
  const std::string prefix = runId + ":";
  for (const auto& [batchId, batch] : content.items()) {
    if (batchId.rfind(prefix, 0) == 0) {
      if (kept) (*kept)[batchId] = batch;  // this run's own: still in flight or waiting
      continue;
    }
    if (!batch.is_object()) continue;
    PendingLeftover leftover;
    leftover.devId = vanyxsdk_toString(batch.value("devId", Value()));
    const Value type = batch.value("type", Value(-1));
    leftover.type = type.is_number_integer() && (type == 0 || type == 1) ? type.get<int>() : -1;
    leftover.entries = batch.value("batchDps", Value());
    if (!cacheTypeKnown(leftover.type) || !vanyxsdk_isSafeId(leftover.devId) || !leftover.entries.is_array() ||
        leftover.entries.empty()) {
      continue;
    }
    leftovers.push_back(std::move(leftover));
  }
  return leftovers;
}

std::string VanyxBLEDPDataCache::runId() const {
  std::lock_guard lock(runMutex_);
  return runId_;
}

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

Value VanyxBLEDPDataCache::readDocument(std::string_view name, const VanyxBLELocalOwner& owner) const {
  bool unreadable = false;
  auto content = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(name, owner, &unreadable);
  if (unreadable) {
    auto aside = VanyxBLELocalEncryption::moveLocalEncryptionDocumentAside(name, owner);
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] document {} unreadable, moved aside to {}", name,
               aside.value_or("(not moved)"));
  }
  return content ? *content : Value::object();
}

void VanyxBLEDPDataCache::writeDocument(std::string_view name, const VanyxBLELocalOwner& owner,
                                        const Value& content) const {
  VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(content, name, owner);
}

void VanyxBLEDPDataCache::appendEntries(const VanyxBLELocalOwner& owner, int type, const std::string& devId,
                                        const Value& entries) {
  const std::string path = getCachePathWithType(type);
  Value content = readDocument(path, owner);
  numberDocumentEntries(content);
  int64_t next = vanyxsdk_toInt(content[std::string(kCacheNextSeqKey)]);
  Value& list = content[devId];
  if (!list.is_array()) list = Value::array();
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    Value stored = cacheSentForm(entry);
    stored[std::string(kCacheSeqKey)] = next++;
    list.push_back(std::move(stored));
  }
  content[std::string(kCacheNextSeqKey)] = next;
  writeDocument(path, owner, content);
}

void VanyxBLEDPDataCache::restoreDataWithDevId(const std::string& devId, const Value& dps,
                                               const std::optional<std::string>& dpsTime, int type) {
  restoreDataWithDevId(devId, dps, dpsTime, type, VanyxBLELocalEncryption::currentOwner());
}

void VanyxBLEDPDataCache::restoreDataWithDevId(const std::string& devId, const Value& dps,
                                               const std::optional<std::string>& dpsTime, int type,
                                               const VanyxBLELocalOwner& owner) {
  if (!cacheTypeKnown(type) || !vanyxsdk_isSafeId(devId) || !dps.is_object() || dps.empty()) return;
  const Value entries = Value::array({Value{{"dpsTime", getReportDpsTime(dpsTime)}, {"dps", dps}}});
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, devId, entries, type, owner] {
    if (auto self = weak.lock()) self->appendEntries(owner, type, devId, entries);
  });
}

void VanyxBLEDPDataCache::restoreDataWithDevIdBatchDps(const std::string& devId, const Value& batchDps, int type,
                                                       const VanyxBLELocalOwner& owner) {
  if (!cacheTypeKnown(type) || !vanyxsdk_isSafeId(devId) || !batchDps.is_array() || batchDps.empty()) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, devId, batchDps, type, owner] {
    if (auto self = weak.lock()) self->appendEntries(owner, type, devId, batchDps);
  });
}

// ---- pending batches ----

void VanyxBLEDPDataCache::savePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId,
                                           const std::string& devId, int type, const Value& batchDps) {
  if (batchId.empty() || !batchDps.is_array()) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, owner, batchId, devId, type, batchDps] {
    auto self = weak.lock();
    if (!self) return;
    Value content = self->readDocument(kVanyxBLEPendingDocument, owner);
    content[batchId] = Value{{"devId", devId}, {"type", type}, {"batchDps", batchDps}};
    self->writeDocument(kVanyxBLEPendingDocument, owner, content);
  });
}

void VanyxBLEDPDataCache::removePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId) {
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, owner, batchId] {
    auto self = weak.lock();
    if (!self) return;
    Value content = self->readDocument(kVanyxBLEPendingDocument, owner);
    if (!content.contains(batchId)) return;
    content.erase(batchId);
    self->writeDocument(kVanyxBLEPendingDocument, owner, content);
  });
}

void VanyxBLEDPDataCache::filePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId,
                                           const std::string& devId, int type, const Value& batchDps) {
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, owner, batchId, devId, type, batchDps] {
    auto self = weak.lock();
    if (!self) return;
    if (cacheTypeKnown(type) && vanyxsdk_isSafeId(devId) && batchDps.is_array() && !batchDps.empty()) {
      self->appendEntries(owner, type, devId, batchDps);
    }
    Value content = self->readDocument(kVanyxBLEPendingDocument, owner);
    if (!content.contains(batchId)) return;
    content.erase(batchId);
    self->writeDocument(kVanyxBLEPendingDocument, owner, content);
  });
}

void VanyxBLEDPDataCache::adoptLeftoverPending(const VanyxBLELocalOwner& owner) {
  Value content = readDocument(kVanyxBLEPendingDocument, owner);
  if (content.empty()) return;
  Value kept;
  const auto leftovers = leftoverPendingBatches(content, runId(), &kept);
  if (kept.size() == content.size()) return;
  size_t adopted = 0;
  for (const auto& leftover : leftovers) {
    appendEntries(owner, leftover.type, leftover.devId, leftover.entries);
    adopted += leftover.entries.size();
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[dp cache] {} entries of an earlier run filed for replay", adopted);
  writeDocument(kVanyxBLEPendingDocument, owner, kept);
}

// ---- listening ----

void VanyxBLEDPDataCache::startListenMQTTState() {
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->counters_ = {0, 0};
    ++self->listeningRun_;
    self->listening_ = true;
    // What an earlier run left pending is filed for replay now (and again before each replay).
    const VanyxBLELocalOwner owner = VanyxBLELocalEncryption::currentOwner();
    if (VanyxBLELocalEncryption::userDefaultKey(kVanyxBLEPendingDocument, owner)) self->adoptLeftoverPending(owner);
  });
  {
    std::lock_guard lock(observerMutex_);
    loginObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationLoginSuccess), [weak](const Notification&) {
          if (auto self = weak.lock()) self->rejoinAfterLogin();
        });
  }
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.removeDelegate(this);
  channel.addDelegate(shared_from_this());
  if (channel.isConnected()) connected();
}

void VanyxBLEDPDataCache::rejoinAfterLogin() {
  if (!isListening()) return;
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.addDelegate(shared_from_this());
  if (channel.isConnected()) connected();
}

void VanyxBLEDPDataCache::stopListenMQTTState() {
  {
    std::lock_guard lock(observerMutex_);
    loginObserver_.reset();
  }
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
  connected();
}

void VanyxBLEDPDataCache::connected() {
  // The batch limit is not reset here: it holds from one start of listening to the next, so a link that
  // keeps dropping and coming back does not get a fresh allowance at each connection.
  reportDataToServiceWithType(0);
  reportDataToServiceWithType(1);
}

// ---- replay ----

void VanyxBLEDPDataCache::reportDataToServiceWithType(int type) {
  if (!cacheTypeKnown(type)) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, type] {
    if (auto self = weak.lock()) self->replayNow(type);
  });
}

void VanyxBLEDPDataCache::replayNow(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  if (replay.running) {
    // The pass under way knows only the devices it started with: another pass follows it.
    replay.again = true;
    return;
  }
  const VanyxBLELocalOwner owner = VanyxBLELocalEncryption::currentOwner();
  if (!VanyxBLELocalEncryption::userDefaultKey(getCachePathWithType(type), owner)) return;  // nobody signed in
  adoptLeftoverPending(owner);
  Value content = readDocument(getCachePathWithType(type), owner);
  if (numberDocumentEntries(content)) writeDocument(getCachePathWithType(type), owner, content);
  replay.owner = owner;
  replay.devices.clear();
  for (const auto& [devId, unused] : content.items()) {
    if (devId != kCacheNextSeqKey) replay.devices.push_back(devId);
  }
  replay.running = true;
  nextBatch(type);
}

void VanyxBLEDPDataCache::nextBatch(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  const std::string path = getCachePathWithType(type);
  while (!replay.devices.empty()) {
    const std::string devId = replay.devices.front();
    Value content = readDocument(path, replay.owner);
    if (numberDocumentEntries(content)) writeDocument(path, replay.owner, content);
    const Value list = content.contains(devId) ? content[devId] : Value();
    if (!list.is_array() || list.empty()) {
      if (content.contains(devId)) {
        content.erase(devId);
        writeDocument(path, replay.owner, content);
      }
      replay.devices.pop_front();
      continue;
    }
    const size_t count = std::min(list.size(), kBatchSize);
    Value batch = Value::array();
    std::set<int64_t> seqs;
    for (size_t i = 0; i < count; ++i) {
      batch.push_back(cacheSentForm(list[i]));
      seqs.insert(vanyxsdk_toInt(list[i].value(std::string(kCacheSeqKey), Value(0))));
    }
    replay.attempt = nextAttempt_++;
    const uint64_t attempt = replay.attempt;
    const uint64_t run = listeningRun_;
    std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
    replay.timer = queue_->after(secondsToDuration(kAnswerSeconds), [weak, type, attempt] {
      auto self = weak.lock();
      if (!self || self->replays_[static_cast<size_t>(type)].attempt != attempt) return;
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] batch of type {} unanswered", type);
      self->endDeviceTurn(type);
    });
    if (counters_[static_cast<size_t>(type)] > kBatchesPerListening) return;  // this listening sends no more
    const Value params = {{"devId", devId}, {"batchDps", batch}, {"gwId", devId}};
    const VanyxBLELocalOwner owner = replay.owner;
    auto answer = [weak, type, attempt, run, owner, devId, seqs](bool success, std::optional<VanyxError> error) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak, type, attempt, run, owner, devId, seqs, success, error] {
        if (auto me = weak.lock()) me->onAnswer(type, attempt, run, owner, devId, seqs, success, error);
      });
    };
    request_->requestWithApiName(
        kVanyxDpBatchReportApi, params, cacheBatchVersion(type), [answer](const Value&) { answer(true, std::nullopt); },
        [answer](const VanyxError& error) { answer(false, error); });
    return;
  }
  replay.running = false;
  replay.attempt = 0;
  if (std::exchange(replay.again, false)) replayNow(type);
}

void VanyxBLEDPDataCache::onAnswer(int type, uint64_t attempt, uint64_t run, const VanyxBLELocalOwner& owner,
                                   const std::string& devId, const std::set<int64_t>& seqs, bool success,
                                   const std::optional<VanyxError>& error) {
  if (run == listeningRun_) ++counters_[static_cast<size_t>(type)];
  const bool drop = success || (error && ignoreCacheError(*error));
  if (drop) {
    // Exactly the entries this call sent, as the document stands now: entries stored meanwhile stay, and a
    // late answer cannot take entries of a newer pass.
    const std::string path = getCachePathWithType(type);
    Value content = readDocument(path, owner);
    if (content.contains(devId) && content[devId].is_array()) {
      Value kept = Value::array();
      for (const auto& entry : content[devId]) {
        const int64_t seq = entry.is_object() ? vanyxsdk_toInt(entry.value(std::string(kCacheSeqKey), Value(0))) : 0;
        if (!seqs.contains(seq)) kept.push_back(entry);
      }
      content[devId] = std::move(kept);
      writeDocument(path, owner, content);
    }
  }
  Replay& replay = replays_[static_cast<size_t>(type)];
  if (replay.attempt != attempt || replay.devices.empty()) return;  // late: its wait ended the device's turn
  replay.timer.cancel();
  replay.attempt = 0;
  if (!success) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] batch of type {} failed: {} {}", type,
               error ? error->code : 0, error ? error->failureReason() : "");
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

// ---- views ----

Value VanyxBLEDPDataCache::storedEntries(int type) {
  Value content = Value::object();
  if (!cacheTypeKnown(type)) return content;
  queue_->sync([&] { content = readDocument(getCachePathWithType(type), VanyxBLELocalEncryption::currentOwner()); });
  content.erase(std::string(kCacheNextSeqKey));
  for (auto& [devId, list] : content.items()) {
    if (!list.is_array()) continue;
    for (auto& entry : list) entry = cacheSentForm(entry);
  }
  return content;
}

Value VanyxBLEDPDataCache::pendingBatches() {
  Value content = Value::object();
  queue_->sync([&] { content = readDocument(kVanyxBLEPendingDocument, VanyxBLELocalEncryption::currentOwner()); });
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

int VanyxBLEDPDataCache::answeredCalls(int type) {
  int count = 0;
  if (!cacheTypeKnown(type)) return 0;
  queue_->sync([&] { count = counters_[static_cast<size_t>(type)]; });
  return count;
}

void VanyxBLEDPDataCache::resetForTesting() {
  {
    std::lock_guard lock(observerMutex_);
    loginObserver_.reset();
  }
  VanyxSmartMQTTChannel::sharedInstance().removeDelegate(this);
  queue_->sync([&] {
    for (auto& replay : replays_) {
      replay.timer.cancel();
      replay = Replay{};
    }
    counters_ = {0, 0};
    ++listeningRun_;
    listening_ = false;
  });
  std::lock_guard lock(runMutex_);
  runId_ = cacheNewRunId();
}

}  // namespace vanyx
