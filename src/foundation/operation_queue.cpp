/*
 * Runs added operations on a queue's own worker threads and lets an operation wait for others, in
 * the same queue or another. A worker scans the waiting list under the queue's mutex, takes the
 * first operation that is ready, runs its block with no lock held and then finishes it, which
 * calls the listeners that wake queues waiting on it. The lock order is the queue's mutex first,
 * then an operation's, so finish() must be called with no queue mutex held.
 */
#include "foundation/operation_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vanyx {

struct Operation::Impl {
  Task block;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> executing{false};
  std::mutex mutex;  // guards the fields below
  bool finished = false;
  std::vector<std::shared_ptr<Operation::Impl>> dependencies;
  std::vector<std::function<void()>> onFinish;  // wakes the queues whose operations wait for this one

  // Copies the list first, so that two operation mutexes are not held at once, whichever way the
  // dependencies point. A cancelled dependency counts only after finish(), which the queue calls
  // when it drops it.
  bool ready() {
    std::vector<std::shared_ptr<Operation::Impl>> deps;
    {
      std::lock_guard lock(mutex);
      deps = dependencies;
    }
    for (auto& d : deps) {
      std::lock_guard dl(d->mutex);
      if (!d->finished) return false;
    }
    return true;
  }

  // The flag and the swap share one critical section: whenFinished() either gets its listener in
  // before the swap or sees the flag and runs it itself, so none is lost. Listeners run after the
  // unlock because they take a queue's mutex.
  void finish() {
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(mutex);
      finished = true;
      listeners.swap(onFinish);
      block = nullptr;  // release captures
    }
    for (auto& l : listeners) l();
  }

  // Runs `listener` when this operation finishes (at once when it already has).
  void whenFinished(std::function<void()> listener) {
    {
      std::lock_guard lock(mutex);
      if (!finished) {
        onFinish.push_back(std::move(listener));
        return;
      }
    }
    listener();
  }
};

Operation::Operation() : impl_(std::make_shared<Impl>()) {}
Operation::~Operation() = default;

std::shared_ptr<Operation> Operation::create(Task block) {
  std::shared_ptr<Operation> op(new Operation());
  op->impl_->block = std::move(block);
  return op;
}

void Operation::addDependency(std::shared_ptr<Operation> other) {
  // An operation depending on itself would never become ready.
  if (!other || other.get() == this) return;
  std::lock_guard lock(impl_->mutex);
  impl_->dependencies.push_back(other->impl_);
}

void Operation::cancel() { impl_->cancelled.store(true); }
bool Operation::isCancelled() const { return impl_->cancelled.load(); }
bool Operation::isExecuting() const { return impl_->executing.load(); }
bool Operation::isFinished() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->finished;
}

struct OperationQueue::Impl : std::enable_shared_from_this<OperationQueue::Impl> {
  std::string name;
  mutable std::mutex mutex;
  std::condition_variable wake;              // workers: something may be runnable
  mutable std::condition_variable changed;   // waiters: an operation finished
  std::deque<std::shared_ptr<Operation::Impl>> queued;
  std::vector<std::thread> threads;
  // Those taken to run, for cancelAllOperations() to mark; running also counts dropped ones still
  // being finished.
  std::vector<std::shared_ptr<Operation::Impl>> runningOps;
  size_t running = 0;
  int width = 1;
  bool suspended = false;
  bool stopping = false;

  // The first queued operation that may start, dropping cancelled ones; mutex held.
  std::shared_ptr<Operation::Impl> takeRunnableLocked(std::vector<std::shared_ptr<Operation::Impl>>& dropped) {
    for (auto it = queued.begin(); it != queued.end();) {
      if ((*it)->cancelled.load()) {
        dropped.push_back(*it);
        it = queued.erase(it);
        continue;
      }
      if ((*it)->ready()) {
        auto op = *it;
        queued.erase(it);
        return op;
      }
      // Stepped over, not waited for: if A still has an unfinished dependency and B behind it has
      // none, B starts first and A keeps its place.
      ++it;
    }
    return nullptr;
  }

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      std::vector<std::shared_ptr<Operation::Impl>> dropped;
      std::shared_ptr<Operation::Impl> op;
      if (!stopping && !suspended && running < static_cast<size_t>(width)) op = takeRunnableLocked(dropped);
      if (!dropped.empty()) {
        running += dropped.size();  // counted until finished, so that waiters do not return early
        lock.unlock();
        // A listener may lock this very mutex, hence the unlock.
        for (auto& d : dropped) d->finish();
        lock.lock();
        running -= dropped.size();
        changed.notify_all();
        // Finishing the dropped ones may have made others ready, so scan again before sleeping.
        if (!op) continue;
      }
      if (!op) {
        if (stopping) return;
        wake.wait(lock);
        continue;
      }
      ++running;
      runningOps.push_back(op);
      lock.unlock();
      op->executing.store(true);
      Task block;
      {
        std::lock_guard ol(op->mutex);
        block = std::move(op->block);
      }
      if (block) block();
      // Destroyed before finish(), so the block's captures are released before the operation reads
      // as finished.
      block = nullptr;
      op->executing.store(false);
      op->finish();
      lock.lock();
      --running;
      std::erase(runningOps, op);
      changed.notify_all();
      wake.notify_all();
    }
  }

  // Starts workers up to the width; mutex held.
  void growLocked() {
    // Threads are only added: when the width drops from 4 to 2, four remain and the test in
    // serve() limits new starts. Each holds a reference to the Impl, which so outlives the queue
    // object until its workers return.
    while (threads.size() < static_cast<size_t>(width)) {
      threads.emplace_back([self = shared_from_this()] { self->serve(); });
    }
  }
};

OperationQueue::OperationQueue(std::string name, int maxConcurrentOperationCount) : impl_(std::make_shared<Impl>()) {
  impl_->name = std::move(name);
  impl_->width = std::max(1, maxConcurrentOperationCount);
}

// The list and the threads are taken out under the lock but finished and joined without it, since
// listeners and leaving workers need that mutex. Dropped operations are finished, not just
// cancelled, so that dependents in other queues can go on.
OperationQueue::~OperationQueue() {
  std::vector<std::shared_ptr<Operation::Impl>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    dropped.assign(impl_->queued.begin(), impl_->queued.end());
    impl_->queued.clear();
    threads.swap(impl_->threads);
  }
  impl_->wake.notify_all();
  for (auto& d : dropped) {
    d->cancelled.store(true);
    d->finish();
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // dropped by one of its own operations: that worker ends on its own
    } else {
      t.join();
    }
  }
}

std::shared_ptr<Operation> OperationQueue::addOperation(Task block) {
  auto op = Operation::create(std::move(block));
  addOperation(op);
  return op;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  auto op = operation->impl_;
  std::vector<std::shared_ptr<Operation::Impl>> deps;
  {
    std::lock_guard lock(op->mutex);
    deps = op->dependencies;
  }
  for (auto& d : deps) {
    // Registered without the mutex held, as a dependency that has already finished calls the
    // listener right here. The weak pointer keeps a long-lived dependency from holding the queue's
    // state.
    d->whenFinished([weak = std::weak_ptr<Impl>(impl_)] {
      if (auto impl = weak.lock()) {
        // Without the lock the notice could fall between a worker's scan and its wait, and be
        // lost.
        std::lock_guard lock(impl->mutex);
        impl->wake.notify_all();
      }
    });
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->queued.push_back(op);
    impl_->growLocked();
  }
  impl_->wake.notify_all();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->width = std::max(1, count);
    if (!impl_->queued.empty()) impl_->growLocked();
  }
  impl_->wake.notify_all();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->width;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->suspended = suspended;
  }
  impl_->wake.notify_all();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->suspended;
}

void OperationQueue::cancelAllOperations() {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& op : impl_->queued) op->cancelled.store(true);
    for (auto& op : impl_->runningOps) op->cancelled.store(true);
  }
  // The workers drop the queued ones; running ones only see the mark.
  impl_->wake.notify_all();
}

size_t OperationQueue::operationCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queued.size() + impl_->running;
}

bool OperationQueue::waitUntilAllOperationsAreFinished(Duration timeout) const {
  std::unique_lock lock(impl_->mutex);
  // An operation calling this on its own queue would itself count in running, so the wait could
  // only time out.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->queued.empty() && impl_->running == 0; });
}

const std::string& OperationQueue::name() const { return impl_->name; }

}  // namespace vanyx
