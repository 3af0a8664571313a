#include "foundation/kept_marks.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/process_exit.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"

namespace vanyx {

namespace {

// The record: {"v": 1, "marks": {key: mark | [mark, extra]}}.
constexpr int kKeptMarksVersion = 1;

uint64_t markAbove(uint64_t highest, uint64_t step) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return highest > kMax - step ? kMax : highest + step;
}

std::optional<uint64_t> storedMark(const Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<Value> vanyxsdk_readSealedRecord(std::string_view recordKey, const Bytes& secret, std::string_view purpose,
                                               VanyxError* error) {
  const Value record = VanyxSDKUserDefault::vanyxsdk_getRecord(recordKey);
  if (!record.is_string()) return std::nullopt;  // nothing kept: not an error
  const auto sealed = vanyxsdk_base64Decode(record.get<std::string>());
  if (!sealed) {
    if (error) error->message = "sealed record is not base64";
    return std::nullopt;
  }
  const auto plain = vanyxsdk_openSealedFile(*sealed, secret, purpose, error);
  if (!plain) return std::nullopt;
  auto value =
      vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!value && error) error->message = "sealed record is not JSON";
  return value;
}

struct KeptMarksKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

template <typename T>
using KeptMarksKeyMap = std::unordered_map<std::string, T, KeptMarksKeyHash, std::equal_to<>>;

struct VanyxKeptMarks::State {
  struct Entry {
    uint64_t highest = 0;  // the highest number noted (or the mark it came back with)
    uint64_t mark = 0;     // the mark the disk holds, or will once the queued write lands
    bool marked = false;   // false: only an extra value is kept for the key
    Value extra;
  };

  std::string recordKey;
  std::string purpose;
  Bytes secret;
  uint64_t step = 1;

  mutable std::mutex lock;
  // Held from a write's copy of the entries until the write is in the settings records' queue (after the
  // lock): the records land in the order of their copies, so a flush's exact numbers are never overwritten
  // by an older copy's marks that reached the queue after it. The frame path never takes it.
  std::mutex writeOrder;
  KeptMarksKeyMap<Entry> entries;
  KeptMarksKeyMap<Entry> loaded;       // as read at construction
  bool writeQueued = false;
  bool exactOnDisk = true;    // the disk holds every entry's exact highest number
  bool dropped = false;

  std::condition_variable writesLanded;
  uint64_t writesAsked = 0;
  uint64_t writesDone = 0;

  void load() {
    VanyxError error;
    const auto kept = vanyxsdk_readSealedRecord(recordKey, secret, purpose, &error);
    if (!kept) {
      if (!error.message.empty()) VANYX_LOGW(kVanyxSmartKitLogModule, "kept marks {} not read: {}", recordKey, error.message);
      return;
    }
    if (!kept->is_object() || kept->value("v", Value()) != Value(kKeptMarksVersion)) return;
    const Value marks = kept->value("marks", Value());
    if (!marks.is_object()) return;
    for (const auto& [key, stored] : marks.items()) {
      Entry entry;
      std::optional<uint64_t> mark;
      if (stored.is_array() && stored.size() == 2) {
        mark = storedMark(stored[0]);
        entry.extra = stored[1];
      } else {
        mark = storedMark(stored);
      }
      if (!mark && entry.extra.is_null()) continue;
      entry.marked = mark.has_value();
      entry.highest = entry.mark = mark.value_or(0);
      entries.emplace(key, entry);
      loaded.emplace(key, std::move(entry));
    }
  }

  // A copy of the entries, taken under lock: the record is built from it outside the lock, so the frame
  // path waits for a copy at most, never for the record's JSON.
  std::vector<std::pair<std::string, Entry>> copyLocked() const {
    return std::vector<std::pair<std::string, Entry>>(entries.begin(), entries.end());
  }

  static Value snapshotOf(const std::vector<std::pair<std::string, Entry>>& copied) {
    Value marks = Value::object();
    for (const auto& [key, entry] : copied) {
      const Value mark = entry.marked ? Value(entry.mark) : Value();
      marks[key] = entry.extra.is_null() ? mark : Value::array({mark, entry.extra});
    }
    return Value{{"v", kKeptMarksVersion}, {"marks", std::move(marks)}};
  }

  Value sealedRecord(const Value& snapshot) const {
    const auto text = vanyxsdk_JSONString(snapshot);
    if (!text) return Value();
    const Bytes sealed = vanyxsdk_sealFile(Bytes(text->begin(), text->end()), secret, purpose);
    if (sealed.empty()) return Value();
    return Value(vanyxsdk_base64Encode(sealed));
  }
};

namespace {

void writeQueuedMarks(const std::shared_ptr<VanyxKeptMarks::State>& state) {
  std::lock_guard order(state->writeOrder);
  std::vector<std::pair<std::string, VanyxKeptMarks::State::Entry>> copied;
  {
    std::lock_guard guard(state->lock);
    state->writeQueued = false;
    copied = state->copyLocked();
  }
  const Value record = state->sealedRecord(VanyxKeptMarks::State::snapshotOf(copied));
  auto landed = [state](bool) {
    std::lock_guard guard(state->lock);
    ++state->writesDone;
    state->writesLanded.notify_all();
  };
  if (record.is_null()) {
    landed(false);
    return;
  }
  // Behind every write asked for before it, in the settings records' own order.
  VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(record, state->recordKey, std::move(landed));
}

// Under lock: one write for every change since the last one started.
void queueWriteLocked(const std::shared_ptr<VanyxKeptMarks::State>& state, const std::shared_ptr<DispatchQueue>& queue) {
  state->exactOnDisk = false;
  if (state->writeQueued) return;
  state->writeQueued = true;
  ++state->writesAsked;
  queue->async([state] { writeQueuedMarks(state); });
}

}  // namespace

namespace {

// The keepers alive, for the flush at the end of the process.
struct AliveKeepers {
  std::mutex mutex;
  std::vector<std::weak_ptr<VanyxKeptMarks::State>> states;
};

AliveKeepers& aliveKeepers() {
  static NeverDestroyed<AliveKeepers> alive;
  return *alive;
}

void noteAlive(const std::shared_ptr<VanyxKeptMarks::State>& state) {
  static std::once_flag stepAdded;
  std::call_once(stepAdded, [] {
    // On a thread of its own: the leaving thread's own thread-local state (the cipher contexts the seal
    // uses among it) may already be gone by the time its exit guard runs.
    vanyxsdk_addProcessExitStep(VanyxProcessExitStage::KeptState, [](auto) {
      std::thread flushing([] { VanyxKeptMarks::flushAllAlive(); });
      flushing.join();
    });
  });
  auto& alive = aliveKeepers();
  std::lock_guard lock(alive.mutex);
  std::erase_if(alive.states, [](const auto& weak) { return weak.expired(); });
  alive.states.push_back(state);
}

}  // namespace

void vanyxKeptMarksFlush(const std::shared_ptr<VanyxKeptMarks::State>& state);

VanyxKeptMarks::VanyxKeptMarks(std::string recordKey, std::string purpose, Bytes secret, uint64_t step)
    : state_(std::make_shared<State>()), queue_(DispatchQueue::createOnSharedWorkers("com.vanyx.keptmarks")) {
  state_->recordKey = std::move(recordKey);
  state_->purpose = std::move(purpose);
  state_->secret = std::move(secret);
  state_->step = step == 0 ? 1 : step;
  if (state_->secret.empty() || state_->recordKey.empty()) return;
  state_->load();
  noteAlive(state_);
}

VanyxKeptMarks::~VanyxKeptMarks() {
  bool dropped;
  {
    std::lock_guard guard(state_->lock);
    dropped = state_->dropped;
  }
  if (dropped) return;
  // The queued write goes to the records first, so nothing of this keeper lands after it is gone (a host
  // or a test may move the data folder next).
  queue_->sync([] {});
  flush();
  waitForLandedWrites();
}

std::optional<uint64_t> VanyxKeptMarks::keptMark(std::string_view key) const {
  std::lock_guard guard(state_->lock);
  const auto it = state_->loaded.find(key);
  if (it == state_->loaded.end() || !it->second.marked) return std::nullopt;
  return it->second.mark;
}

Value VanyxKeptMarks::keptExtra(std::string_view key) const {
  std::lock_guard guard(state_->lock);
  const auto it = state_->loaded.find(key);
  return it == state_->loaded.end() ? Value() : it->second.extra;
}

std::vector<std::string> VanyxKeptMarks::keptKeys() const {
  std::lock_guard guard(state_->lock);
  std::vector<std::string> keys;
  keys.reserve(state_->loaded.size());
  for (const auto& [key, entry] : state_->loaded) keys.push_back(key);
  return keys;
}

void VanyxKeptMarks::note(std::string_view key, uint64_t highest) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) it = state_->entries.emplace(std::string(key), State::Entry{}).first;
  State::Entry& entry = it->second;
  const bool raised = highest > entry.highest;
  if (raised) entry.highest = highest;
  if (entry.marked && entry.highest < entry.mark) {
    if (raised) state_->exactOnDisk = false;
    return;
  }
  // Reached the mark (or the key has none yet): the disk must hold a number above it before more numbers
  // can pass unrecorded.
  entry.marked = true;
  entry.mark = markAbove(entry.highest, state_->step);
  queueWriteLocked(state_, queue_);
}

void VanyxKeptMarks::setExtra(std::string_view key, Value extra) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) it = state_->entries.emplace(std::string(key), State::Entry{}).first;
  if (it->second.extra == extra) return;
  it->second.extra = std::move(extra);
  queueWriteLocked(state_, queue_);
}

void VanyxKeptMarks::forget(std::string_view key) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  const auto it = state_->entries.find(key);
  const auto loaded = state_->loaded.find(key);
  if (loaded != state_->loaded.end()) state_->loaded.erase(loaded);
  if (it == state_->entries.end()) return;
  state_->entries.erase(it);
  queueWriteLocked(state_, queue_);
}

void VanyxKeptMarks::forgetAll() {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  state_->loaded.clear();
  if (state_->entries.empty()) return;
  state_->entries.clear();
  queueWriteLocked(state_, queue_);
}

void vanyxKeptMarksFlush(const std::shared_ptr<VanyxKeptMarks::State>& state) {
  if (state->secret.empty()) return;
  std::lock_guard order(state->writeOrder);
  std::vector<std::pair<std::string, VanyxKeptMarks::State::Entry>> copied;
  {
    std::lock_guard guard(state->lock);
    if (state->exactOnDisk && !state->writeQueued) return;
    for (auto& [key, entry] : state->entries) {
      if (entry.marked) entry.mark = entry.highest;
    }
    state->exactOnDisk = true;
    copied = state->copyLocked();
  }
  const Value record = state->sealedRecord(VanyxKeptMarks::State::snapshotOf(copied));
  // Durable when this returns, and behind every write copied before it; one still to copy rewrites the same
  // exact numbers.
  if (!record.is_null()) VanyxSDKUserDefault::vanyxsdk_setRecord(record, state->recordKey);
}

void VanyxKeptMarks::flush() { vanyxKeptMarksFlush(state_); }

void VanyxKeptMarks::flushAllAlive() {
  std::vector<std::shared_ptr<State>> states;
  {
    auto& alive = aliveKeepers();
    std::lock_guard lock(alive.mutex);
    for (const auto& weak : alive.states) {
      if (auto state = weak.lock()) states.push_back(std::move(state));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(VanyxSDKPaths::dataDirectory(), ec)) return;
  for (const auto& state : states) {
    bool dropped;
    {
      std::lock_guard guard(state->lock);
      dropped = state->dropped;
    }
    if (!dropped) vanyxKeptMarksFlush(state);
  }
}

void VanyxKeptMarks::waitForWritesForTesting() {
  queue_->sync([] {});
  waitForLandedWrites();
}

void VanyxKeptMarks::waitForLandedWrites() {
  std::unique_lock guard(state_->lock);
  state_->writesLanded.wait(guard, [&] { return state_->writesDone >= state_->writesAsked; });
}

void VanyxKeptMarks::dropWithoutFlushForTesting() {
  std::lock_guard guard(state_->lock);
  state_->dropped = true;
}

}  // namespace vanyx
