#include "foundation/kept_marks.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/kept_marks_log.h"
#include "foundation/never_destroyed.h"
#include "foundation/process_exit.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"

namespace vanyx {

namespace {

uint64_t markAbove(uint64_t highest, uint64_t step) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return highest > kMax - step ? kMax : highest + step;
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
  KeptMarksKeyMap<Entry> entries;
  KeptMarksKeyMap<Entry> loaded;  // as read at construction
  // The keys changed since a write last took them, each with what it keeps now (none: forgotten). A write
  // takes the whole map in one swap, so the frame path never waits for a copy of it.
  KeptMarksKeyMap<std::optional<VanyxKeptMarksLog::Kept>> changed;
  bool forgotAll = false;     // every key was forgotten since a write last took the changes
  bool writeQueued = false;
  bool exactOnDisk = true;    // the disk holds every entry's exact highest number
  bool dropped = false;

  // Held by the one write at a time, from taking the changes until they are durable: the disk gets them in
  // the order they were taken, so a flush's exact numbers are never overwritten by an older write's marks.
  // The frame path never takes it.
  std::mutex writeOrder;
  std::optional<VanyxKeptMarksLog> disk;  // under writeOrder once loaded

  void load(std::filesystem::path dataDirectory) {
    disk.emplace(std::move(dataDirectory), recordKey, purpose, secret);
    for (auto& [key, kept] : disk->read()) {
      Entry entry;
      entry.marked = kept.marked;
      entry.highest = entry.mark = kept.mark;
      entry.extra = std::move(kept.extra);
      entries.emplace(key, entry);
      loaded.emplace(std::move(key), std::move(entry));
    }
  }

  // Under lock: `key` keeps what `entry` holds (none: it is forgotten) at the next write.
  void changedLocked(std::string_view key, const Entry* entry) {
    std::optional<VanyxKeptMarksLog::Kept> kept;
    if (entry) kept = VanyxKeptMarksLog::Kept{entry->marked, entry->mark, entry->extra};
    if (auto it = changed.find(key); it != changed.end()) {
      it->second = std::move(kept);
    } else {
      changed.emplace(std::string(key), std::move(kept));
    }
  }

  // Under writeOrder: takes the changes made so far (under lock, a swap) and makes them durable.
  void writeChanges() {
    KeptMarksKeyMap<std::optional<VanyxKeptMarksLog::Kept>> taken;
    bool dropAll;
    {
      std::lock_guard guard(lock);
      writeQueued = false;
      taken.swap(changed);
      dropAll = std::exchange(forgotAll, false);
    }
    std::vector<VanyxKeptMarksLog::Change> changes;
    changes.reserve(taken.size());
    for (auto& [key, kept] : taken) changes.emplace_back(key, std::move(kept));
    disk->write(changes, dropAll);
  }
};

namespace {

// Under lock: one write for every change since the last one started.
void queueWriteLocked(const std::shared_ptr<VanyxKeptMarks::State>& state, const std::shared_ptr<DispatchQueue>& queue) {
  state->exactOnDisk = false;
  if (state->writeQueued) return;
  state->writeQueued = true;
  queue->async([state] {
    std::lock_guard order(state->writeOrder);
    state->writeChanges();
  });
}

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
    : state_(std::make_shared<State>()) {
  state_->recordKey = std::move(recordKey);
  state_->purpose = std::move(purpose);
  state_->secret = std::move(secret);
  state_->step = step == 0 ? 1 : step;
  if (state_->secret.empty() || state_->recordKey.empty()) {
    // Nothing is kept: no queue, no disk, nothing that outlives the keeper.
    state_->secret.clear();
    return;
  }
  queue_ = DispatchQueue::createOnSharedWorkers("com.vanyx.keptmarks");
  state_->load(VanyxSDKPaths::dataDirectory());
  noteAlive(state_);
}

VanyxKeptMarks::~VanyxKeptMarks() {
  if (!queue_) return;
  bool dropped;
  {
    std::lock_guard guard(state_->lock);
    dropped = state_->dropped;
  }
  if (dropped) return;
  flush();
  // The queued write (which finds nothing left to write) is done too, so nothing of this keeper touches the
  // disk after it is gone (a host or a test may move the data folder next).
  queue_->sync([] {});
}

std::filesystem::path VanyxKeptMarks::filePath(std::string_view recordKey) {
  return VanyxKeptMarksLog::pathIn(VanyxSDKPaths::dataDirectory(), recordKey);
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
  state_->changedLocked(it->first, &entry);
  queueWriteLocked(state_, queue_);
}

void VanyxKeptMarks::setExtra(std::string_view key, Value extra) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) it = state_->entries.emplace(std::string(key), State::Entry{}).first;
  if (it->second.extra == extra) return;
  it->second.extra = std::move(extra);
  state_->changedLocked(it->first, &it->second);
  queueWriteLocked(state_, queue_);
}

void VanyxKeptMarks::forget(std::string_view key) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  const auto it = state_->entries.find(key);
  const auto loaded = state_->loaded.find(key);
  if (loaded != state_->loaded.end()) state_->loaded.erase(loaded);
  if (it == state_->entries.end()) return;
  state_->changedLocked(key, nullptr);
  state_->entries.erase(it);
  queueWriteLocked(state_, queue_);
}

void VanyxKeptMarks::forgetAll() {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  state_->loaded.clear();
  if (state_->entries.empty()) return;
  state_->entries.clear();
  state_->changed.clear();
  state_->forgotAll = true;
  queueWriteLocked(state_, queue_);
}

void vanyxKeptMarksFlush(const std::shared_ptr<VanyxKeptMarks::State>& state) {
  if (state->secret.empty()) return;
  std::lock_guard order(state->writeOrder);
  {
    std::lock_guard guard(state->lock);
    if (state->exactOnDisk && !state->writeQueued) return;
    for (auto& [key, entry] : state->entries) {
      if (!entry.marked || entry.mark == entry.highest) continue;
      entry.mark = entry.highest;
      state->changedLocked(key, &entry);
    }
    state->exactOnDisk = true;
  }
  // Durable when this returns, with every change made before it; a write still queued finds nothing left.
  state->writeChanges();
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
  for (const auto& state : states) {
    bool dropped;
    {
      std::lock_guard guard(state->lock);
      dropped = state->dropped;
    }
    // A keeper whose data folder is gone writes nothing (its log does not make the folder again).
    if (!dropped) vanyxKeptMarksFlush(state);
  }
}

void VanyxKeptMarks::waitForWritesForTesting() {
  // A write is durable when its task ends.
  if (queue_) queue_->sync([] {});
}

void VanyxKeptMarks::dropWithoutFlushForTesting() {
  std::lock_guard guard(state_->lock);
  state_->dropped = true;
}

}  // namespace vanyx
