/*
 * Counts outstanding work under one mutex and lets waiters and queued blocks go when the count
 * returns to zero. Copies of a group point at one State, so a leave() on one copy counts for the
 * others. Blocks are handed to their executors outside the lock.
 */
#include "foundation/dispatch_group.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/log.h"

namespace vanyx {

struct DispatchGroup::State {
  mutable std::mutex mutex;
  mutable std::condition_variable emptied;
  size_t count = 0;
  std::vector<std::pair<std::shared_ptr<Executor>, Task>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<Executor>, Task>> due;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) {
      VANYX_LOGE("VanyxSmartKit", "[dispatch] group left more often than entered");
      return;
    }
    if (--state_->count > 0) return;
    // The swap empties the shared list under the lock, so a block cannot be posted again when the
    // group next reaches zero.
    due.swap(state_->notifications);
  }
  state_->emptied.notify_all();
  for (auto& [queue, task] : due) queue->async(std::move(task));
}

void DispatchGroup::async(const std::shared_ptr<Executor>& queue, Task task) {
  enter();
  // The closure's copy of the group keeps the State alive until the task has run. Entering before
  // posting stops a quick task from leaving first.
  queue->async([group = *this, task = std::move(task)]() mutable {
    task();
    group.leave();
  });
}

void DispatchGroup::notify(std::shared_ptr<Executor> queue, Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(std::move(queue), std::move(task));
      return;
    }
  }
  queue->async(std::move(task));
}

bool DispatchGroup::wait(Duration timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->emptied.wait_for(lock, timeout, [&] { return state_->count == 0; });
}

size_t DispatchGroup::outstanding() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

}  // namespace vanyx
