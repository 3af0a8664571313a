/*
 * Keeps the pending calls of one owner in a map by id, each with its own timer. A timer callback
 * holds only a weak reference to the core and the id, so a call that was cancelled or whose owner
 * is gone is simply not found. Where both locks are needed, runMutex is taken before mutex, and
 * tasks run with only runMutex held, so they may add or cancel calls.
 */
#include "foundation/delayed_calls.h"

#include <map>
#include <mutex>
#include <vector>

#include "foundation/dispatch.h"

namespace vanyx {

struct DelayedCalls::Core : std::enable_shared_from_this<Core> {
  struct Pending {
    std::string key;
    Duration interval{0};  // zero: a one-shot call
    std::shared_ptr<Executor> queue;
    std::shared_ptr<Task> task;
    TimerHandle handle;
  };

  // Recursive, because a task may destroy its own DelayedCalls, whose destructor locks it again on
  // the same thread. It also makes the calls of one owner run one at a time, even on different
  // queues.
  std::recursive_mutex runMutex;  // held while a call runs; taken by the owner's destruction
  mutable std::mutex mutex;       // guards the fields below
  std::map<uint64_t, Pending> pending;
  // Ids are not reused, so a late timer of a cancelled call cannot hit a newer call with the same
  // key.
  uint64_t nextId = 0;
  bool closed = false;

  // Arms call `id`; mutex held.
  void armLocked(uint64_t id, Pending& p, MonoTime deadline) {
    p.handle = TimerService::shared().scheduleAt(p.queue, deadline, [weak = weak_from_this(), id, deadline] {
      if (auto core = weak.lock()) core->run(id, deadline);
    });
  }

  void add(std::string key, Duration delay, Duration interval, std::shared_ptr<Executor> queue, Task task) {
    std::lock_guard lock(mutex);
    if (closed) return;
    uint64_t id = nextId++;
    auto& p = pending[id];
    p.key = std::move(key);
    p.interval = interval;
    p.queue = std::move(queue);
    // Shared so that run can keep the task alive after its entry has been erased.
    p.task = std::make_shared<Task>(std::move(task));
    armLocked(id, p, Clock::monotonicNow() + std::max(delay, Duration::zero()));
  }

  void run(uint64_t id, MonoTime deadline) {
    std::lock_guard running(runMutex);
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (closed || it == pending.end()) return;  // cancelled after it fell due
      task = it->second.task;
      if (it->second.interval > Duration::zero()) {
        auto next = deadline + it->second.interval;
        auto now = Clock::monotonicNow();
        // Skips missed turns but keeps the rhythm: with deadline 100, interval 10 and now 137,
        // next is 110, then (27 / 10 + 1) * 10 = 30 is added, giving 140.
        if (next <= now) next += ((now - next) / it->second.interval + 1) * it->second.interval;
        // Armed before the task runs, so the task can cancel its own repetition.
        armLocked(id, it->second, next);
      } else {
        // Removed before it runs, so a one-shot call no longer counts as pending inside its own
        // task.
        pending.erase(it);
      }
    }
    (*task)();
  }

  // Takes the matching calls out; their timers are cancelled by the caller outside the lock.
  std::vector<TimerHandle> takeLocked(const std::string_view* key) {
    std::vector<TimerHandle> handles;
    for (auto it = pending.begin(); it != pending.end();) {
      // A null key matches every call.
      if (key && it->second.key != *key) {
        ++it;
        continue;
      }
      handles.push_back(std::move(it->second.handle));
      it = pending.erase(it);
    }
    return handles;
  }
};

DelayedCalls::DelayedCalls(std::shared_ptr<Executor> queue)
    : queue_(queue ? std::move(queue) : mainQueue()), core_(std::make_shared<Core>()) {}

DelayedCalls::~DelayedCalls() {
  std::vector<TimerHandle> handles;
  {
    std::lock_guard running(core_->runMutex);  // a call running elsewhere finishes first
    std::lock_guard lock(core_->mutex);
    // A timer callback that already holds the core waits on runMutex, then sees this flag and
    // returns without running its task.
    core_->closed = true;
    handles = core_->takeLocked(nullptr);
  }
  for (auto& h : handles) h.cancel();
}

void DelayedCalls::perform(std::string key, Duration delay, Task task) {
  core_->add(std::move(key), delay, Duration::zero(), queue_, std::move(task));
}

void DelayedCalls::perform(std::string key, Duration delay, std::shared_ptr<Executor> queue, Task task) {
  core_->add(std::move(key), delay, Duration::zero(), queue ? std::move(queue) : queue_, std::move(task));
}

void DelayedCalls::performRepeating(std::string key, Duration interval, std::shared_ptr<Executor> queue, Task task) {
  // A zero interval would also mark the call as one-shot.
  interval = std::max(interval, Duration(1));  // an interval of 0 would spin
  core_->add(std::move(key), interval, interval, queue ? std::move(queue) : queue_, std::move(task));
}

void DelayedCalls::cancelAll() {
  std::vector<TimerHandle> handles;
  {
    // runMutex is not taken, so this does not wait for a call that is already running.
    std::lock_guard lock(core_->mutex);
    handles = core_->takeLocked(nullptr);
  }
  for (auto& h : handles) h.cancel();
}

void DelayedCalls::cancel(std::string_view key) {
  std::vector<TimerHandle> handles;
  {
    std::lock_guard lock(core_->mutex);
    handles = core_->takeLocked(&key);
  }
  for (auto& h : handles) h.cancel();
}

size_t DelayedCalls::pendingCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->pending.size();
}

size_t DelayedCalls::pendingCount(std::string_view key) const {
  std::lock_guard lock(core_->mutex);
  size_t n = 0;
  // A repeating call counts once, however often it has run.
  for (auto& [id, p] : core_->pending) n += p.key == key ? 1 : 0;
  return n;
}

}  // namespace vanyx
