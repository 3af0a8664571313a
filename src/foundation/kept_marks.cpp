#include "foundation/kept_marks.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "foundation/clock.h"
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

// A write takes the changed keys from under the frame path's lock this many at a time, so that a note waits
// for a few copies at most, never for all the keys a write takes.
constexpr size_t kTakenPerLock = 32;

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

struct VanyxKeptMarks::State : std::enable_shared_from_this<VanyxKeptMarks::State> {
  // What the next write does with a key's mark.
  enum class Due : uint8_t {
    keep,   // nothing: the key changed otherwise (its extra value)
    renew,  // a new mark `step` above the highest number then
    exact,  // the highest number itself (a clean stop)
  };
  static constexpr uint8_t kNoList = 2;

  struct Entry {
    uint64_t highest = 0;  // the highest number noted (or the mark it came back with)
    uint64_t mark = 0;     // the mark the disk holds, or will once the write that took it lands
    bool marked = false;   // false: only an extra value is kept for the key
    Due due = Due::keep;
    uint8_t list = kNoList;  // which of `changes` holds the key until a write takes it
    uint32_t at = 0;         // its place there
    Value extra;
  };
  using Node = KeptMarksKeyMap<Entry>::value_type;

  std::string recordKey;
  std::string purpose;
  Bytes secret;
  uint64_t step = 1;
  std::shared_ptr<DispatchQueue> queue;

  mutable std::mutex lock;
  KeptMarksKeyMap<Entry> entries;
  KeptMarksKeyMap<Entry> loaded;  // as read at construction
  // The keys changed since a write last took them, in two lists: notes add to `changes[noting]`, and a
  // write takes the other one after switching them. Both keep their room from write to write, and each has
  // room for every key, so the frame path never allocates for them (map nodes do not move, so a list can
  // point into the map).
  std::vector<Node*> changes[2];
  uint8_t noting = 0;
  std::vector<std::string> forgotten;  // keys forgotten since a write last took the changes
  bool forgotAll = false;     // every key was forgotten since a write last took the changes
  bool writeQueued = false;   // a write is queued to start at once
  bool sliceArmed = false;    // a write waits for the end of the slice (`slice`)
  TimerHandle slice;
  uint64_t sliceNumber = 0;   // the slice armed last
  std::optional<MonoTime> lastWriteStart;
  bool exactOnDisk = true;    // the disk holds every entry's exact highest number
  bool dropped = false;
  bool closed = false;        // the keeper is gone or going: no slice starts a write any more

  // Held by the one write at a time, from taking the changes until they are durable: the disk gets them in
  // the order they were taken, so a flush's exact numbers are never overwritten by an older write's marks.
  // The frame path never takes it.
  std::mutex writeOrder;
  std::optional<VanyxKeptMarksLog> disk;  // under writeOrder once loaded
  std::vector<VanyxKeptMarksLog::Change> outgoing;  // under writeOrder: a write's changes, room kept
  std::vector<std::string> goneKeys;                // under writeOrder: the forgotten keys a write took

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
    roomForEveryKeyLocked();
  }

  // Under lock: `entries` grew; each list of changes can hold every key.
  void roomForEveryKeyLocked() {
    for (auto& list : changes) {
      if (list.capacity() < entries.size()) list.reserve(2 * entries.size());
    }
  }

  // Under lock: the next write takes `node`.
  void changedLocked(Node& node) {
    exactOnDisk = false;
    Entry& entry = node.second;
    if (entry.list != kNoList) return;
    auto& list = changes[noting];
    entry.list = noting;
    entry.at = static_cast<uint32_t>(list.size());
    list.push_back(&node);
  }

  // Under lock: `entry` leaves its list of changes (it is forgotten).
  void unlistLocked(Entry& entry) {
    if (entry.list == kNoList) return;
    auto& list = changes[entry.list];
    Node* last = list.back();
    list[entry.at] = last;
    last->second.at = entry.at;
    list.pop_back();
    entry.list = kNoList;
  }

  // Under lock: a write starts at once (or joins the one queued).
  void writeNowLocked() {
    exactOnDisk = false;
    if (writeQueued) return;
    writeQueued = true;
    // The keeper's destructor waits for its queue, so the state outlives every write queued; a pointer fits
    // the task without an allocation.
    queue->async([self = this] {
      std::lock_guard order(self->writeOrder);
      self->writeChanges();
    });
  }

  // Under lock: a write starts one slice after the last one started (at once when that is past).
  void writeInSliceLocked() {
    exactOnDisk = false;
    if (writeQueued || sliceArmed) return;
    const MonoTime now = Clock::monotonicNow();
    if (!lastWriteStart || *lastWriteStart + kKeptMarksWriteSlice <= now) {
      writeNowLocked();
      return;
    }
    sliceArmed = true;
    const uint64_t number = ++sliceNumber;
    slice = TimerService::shared().scheduleAt(queue, *lastWriteStart + kKeptMarksWriteSlice,
                                              [weak = weak_from_this(), number] {
                                                if (auto self = weak.lock()) self->sliceEnded(number);
                                              });
  }

  void sliceEnded(uint64_t number) {
    std::lock_guard order(writeOrder);
    {
      std::lock_guard guard(lock);
      // A write since (which took what the slice waited for), or the keeper is going.
      if (closed || !sliceArmed || number != sliceNumber) return;
    }
    writeChanges();
  }

  // Under writeOrder: takes the changes made so far and makes them durable. The keys are taken a few at a
  // time under lock, each with its new mark; the JSON, the seal and the disk come after, outside it.
  void writeChanges() {
    bool dropAll;
    uint8_t taking;
    size_t count = 0;
    {
      std::lock_guard guard(lock);
      writeQueued = false;
      if (sliceArmed) {
        slice.cancel();
        sliceArmed = false;
      }
      lastWriteStart = Clock::monotonicNow();
      dropAll = std::exchange(forgotAll, false);
      goneKeys.swap(forgotten);
      taking = noting;
      noting ^= 1;
      count = changes[taking].size();
    }
    // The list taken only shrinks from here (a key forgotten meanwhile leaves it).
    count += goneKeys.size();
    if (outgoing.size() < count) outgoing.resize(count);
    size_t taken = 0;
    for (std::string& key : goneKeys) {
      outgoing[taken].first.swap(key);
      outgoing[taken].second.reset();
      ++taken;
    }
    goneKeys.clear();
    for (bool more = true; more;) {
      std::lock_guard guard(lock);
      auto& list = changes[taking];
      for (size_t n = 0; n < kTakenPerLock && !list.empty(); ++n) {
        Node* node = list.back();
        list.pop_back();
        Entry& entry = node->second;
        entry.list = kNoList;
        if (entry.marked && entry.due == Due::renew) entry.mark = markAbove(entry.highest, step);
        if (entry.marked && entry.due == Due::exact) entry.mark = entry.highest;
        entry.due = Due::keep;
        auto& [key, kept] = outgoing[taken++];
        key.assign(node->first);
        if (!kept) kept.emplace();
        kept->marked = entry.marked;
        kept->mark = entry.mark;
        kept->extra = entry.extra;
      }
      more = !list.empty();
    }
    disk->write(std::span<const VanyxKeptMarksLog::Change>(outgoing.data(), taken), dropAll);
  }
};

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
  state_->queue = queue_;
  // The folder it is made in stays its own: once the host sets another, its writes there are refused
  // (VanyxSDKPaths::mayChangeAt), as another process may hold that folder by then.
  state_->load(VanyxSDKPaths::dataDirectory());
  noteAlive(state_);
}

VanyxKeptMarks::~VanyxKeptMarks() {
  if (!queue_) return;
  bool dropped;
  {
    std::lock_guard guard(state_->lock);
    dropped = state_->dropped;
    state_->closed = true;
    if (state_->sliceArmed) state_->slice.cancel();
  }
  if (!dropped) flush();
  // The queued write (which finds nothing left to write after a flush) is done too, so nothing of this
  // keeper touches the disk after it is gone (a host or a test may move the data folder next), and no task
  // holds the state past it.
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
  if (it == state_->entries.end()) {
    it = state_->entries.emplace(std::string(key), State::Entry{}).first;
    state_->roomForEveryKeyLocked();
  }
  State::Entry& entry = it->second;
  const bool raised = highest > entry.highest;
  if (raised) {
    entry.highest = highest;
    state_->exactOnDisk = false;
  }
  if (!entry.marked || entry.highest >= entry.mark) {
    // A new window, or one that reached its mark: the disk must hold a number above it before more numbers
    // can pass unrecorded, so this write cannot wait for the slice.
    entry.marked = true;
    entry.due = State::Due::renew;
    state_->changedLocked(*it);
    state_->writeNowLocked();
  } else if (raised && entry.due != State::Due::renew && entry.mark - entry.highest <= state_->step / 2) {
    // Half the reservation used: a new mark is asked for with the others of this slice, well before it is
    // needed.
    entry.due = State::Due::renew;
    state_->changedLocked(*it);
    state_->writeInSliceLocked();
  }
}

void VanyxKeptMarks::setExtra(std::string_view key, Value extra) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) {
    it = state_->entries.emplace(std::string(key), State::Entry{}).first;
    state_->roomForEveryKeyLocked();
  }
  if (it->second.extra == extra) return;
  it->second.extra = std::move(extra);
  // Within the slice, as a mark asked for ahead of need: an owner may change its values once per frame (the
  // frames a window holds). Every write takes every change made before it, so a crash leaves the values and
  // marks of one moment, never a newer value beside an older mark.
  state_->changedLocked(*it);
  state_->writeInSliceLocked();
}

void VanyxKeptMarks::forget(std::string_view key) {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  const auto it = state_->entries.find(key);
  const auto loaded = state_->loaded.find(key);
  if (loaded != state_->loaded.end()) state_->loaded.erase(loaded);
  if (it == state_->entries.end()) return;
  state_->unlistLocked(it->second);
  state_->entries.erase(it);
  state_->forgotten.emplace_back(key);
  // Within the slice: until it lands, a restart only refuses what the window refused before.
  state_->writeInSliceLocked();
}

void VanyxKeptMarks::forgetAll() {
  if (state_->secret.empty()) return;
  std::lock_guard guard(state_->lock);
  state_->loaded.clear();
  if (state_->entries.empty()) return;
  state_->entries.clear();
  for (auto& list : state_->changes) list.clear();
  state_->forgotten.clear();
  state_->forgotAll = true;
  state_->writeInSliceLocked();
}

void vanyxKeptMarksFlush(const std::shared_ptr<VanyxKeptMarks::State>& state) {
  if (state->secret.empty()) return;
  std::lock_guard order(state->writeOrder);
  {
    std::lock_guard guard(state->lock);
    const bool asked = state->writeQueued || state->sliceArmed;
    if (state->exactOnDisk && !asked) return;
    for (auto& node : state->entries) {
      auto& entry = node.second;
      if (!entry.marked || (entry.mark == entry.highest && entry.list == VanyxKeptMarks::State::kNoList)) continue;
      entry.due = VanyxKeptMarks::State::Due::exact;
      state->changedLocked(node);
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
