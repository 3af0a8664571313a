// Serial dispatch queues, the SDK's main queue and the global pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/brief_lock.h"
#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

// A serial queue: tasks run one at a time in the order they were queued. A queue either owns a thread
// (`create`: the few long-lived queues) or runs on the shared workers (`createOnSharedWorkers`: queues whose
// number grows with devices, nodes or groups), a fixed set of threads however many such queues there are.
class DispatchQueue : public Executor, public std::enable_shared_from_this<DispatchQueue> {
 public:
  // A queue with a thread of its own. `lingerBeforeSleep`: how long the thread keeps watching for the next
  // task once the queue is empty, so that a queue fed task after task from another thread does not pay a
  // wake-up for each.
  static std::shared_ptr<DispatchQueue> create(std::string label,
                                               std::chrono::microseconds lingerBeforeSleep = std::chrono::microseconds(0));
  // A queue without a thread: while it has tasks, one of the shared workers takes it and runs a few of them,
  // then moves on to the next waiting queue, so no queue holds a worker for long and one queue's tasks never
  // run at the same time nor out of order. A `sync` on such a queue while it is idle runs on the caller's
  // thread, with the queue current. A worker whose task waits (a `sync` on a busy queue, a wait outside the
  // queues) lends its place to a helper thread while others have tasks, so waits never starve the set.
  static std::shared_ptr<DispatchQueue> createOnSharedWorkers(std::string label);
  // The shared workers kept alive (helpers for waiting workers come and go on top of them).
  static unsigned sharedWorkerCount();
  // Threads the dispatch layer has started so far: own queue threads, the global pool, shared workers and
  // their helpers.
  static uint64_t threadsStarted();
  // Lets the queued tasks run before it returns (unless the process is exiting, or it is called from the
  // queue itself). Safe to drop from the queue's own tasks.
  ~DispatchQueue() override;

  void async(Task task) override;
  // For batching (see DispatchBatcher): when the last task queued was queued here with `tag` and is still
  // waiting in the queue, `joinTail` runs under the queue's lock to hand it one more item; when nothing can
  // join (or `joinTail` answers false) the task `openTask` makes is queued with the tag, also under the lock.
  // A task stops waiting when the thread that runs it takes it, which may be before it starts: a thread
  // takes the tasks waiting behind the one it is about to run along with it.
  void asyncJoiningTail(const void* tag, const std::function<bool()>& joinTail, const std::function<Task()>& openTask);
  // Runs the task on the queue and waits for it. Runs inline when already on this queue (also from a task of
  // another queue that this thread runs inside a `sync` on it).
  void sync(const Task& task);
  // Runs the task on this queue after `delay` (see TimerService).
  TimerHandle after(Duration delay, Task task);
  bool isCurrent() const override;
  const std::string& label() const;

  // The serial queue the calling thread belongs to, or null.
  static DispatchQueue* current();

  struct Impl;

 private:
  DispatchQueue(std::string label, std::chrono::microseconds lingerBeforeSleep, bool ownThread);
  bool pushOnShared(Task task);
  std::shared_ptr<Impl> impl_;  // shared with the queue's thread or the worker running it
};

// While it lives, a task that waits for an answer another queue delivers (a condition variable, a future)
// lends its shared worker's place to a helper thread, so that the queue it waits for still gets a worker
// when every other one is busy. `sync` and VanyxWaitOutsideQueues do this already; off a shared worker it
// does nothing.
class DispatchBlockingWait {
 public:
  DispatchBlockingWait();
  ~DispatchBlockingWait();
  DispatchBlockingWait(const DispatchBlockingWait&) = delete;
  DispatchBlockingWait& operator=(const DispatchBlockingWait&) = delete;

 private:
  bool lent_;
};

// Items handed to a serial queue's thread in runs: while the task that will take them is still the last one
// waiting in the queue (not yet taken by its thread), a new item joins it instead of queuing a task of its own. A burst from a busy producer costs the
// queue one task and one wake-up, and the items keep their place among the queue's other tasks: an item
// never runs before a task queued ahead of it, nor after one queued behind it.
// `run` gets the items of one task in the order they were added; it reads them and leaves them in place.
// A run's items are destroyed by the next producer that adds one (by the queue's thread only when a second
// run ends before any producer came): memory mostly goes back to the allocator on the side that took it,
// where a stream of frees from another thread would contend with the producer's own allocations.
// The batcher must outlive its queue's tasks.
template <class Item>
class DispatchBatcher {
 public:
  using Runner = void (*)(const std::deque<Item>& items);

  DispatchBatcher(std::shared_ptr<DispatchQueue> queue, Runner run) : queue_(std::move(queue)), run_(run) {}
  DispatchBatcher(const DispatchBatcher&) = delete;
  DispatchBatcher& operator=(const DispatchBatcher&) = delete;

  void add(Item item) {
    // The two callables capture this one reference only: they then fit a std::function without a heap
    // block of their own, on a path that runs once per item.
    struct Adding {
      DispatchBatcher& self;
      Item& item;
      std::shared_ptr<Batch> spare;
    } adding{*this, item, takeSpent()};
    if (adding.spare) adding.spare->items.clear();  // the deque keeps a block for the next run
    queue_->asyncJoiningTail(
        this,
        [&adding] {
          adding.self.open_->items.push_back(std::move(adding.item));
          return true;
        },
        [&adding] {
          auto batch = adding.spare ? std::move(adding.spare) : std::make_shared<Batch>();
          batch->owner = &adding.self;
          batch->items.push_back(std::move(adding.item));
          adding.self.open_ = batch.get();
          // The task holds its batch alone, so that it fits a task without an allocation of its own.
          return Task([batch] {
            batch->owner->run_(batch->items);
            batch->owner->retire(batch);
          });
        });
    if (adding.spare) retire(std::move(adding.spare));  // joined a waiting run: the spare waits for the next one
  }

 private:
  struct Batch {
    DispatchBatcher* owner = nullptr;
    // A deque grows in small blocks: a vector's doubling soon asks the allocator for large ones.
    std::deque<Item> items;
  };

  std::shared_ptr<Batch> takeSpent() {
    if (!hasSpent_.load(std::memory_order_acquire)) return nullptr;
    vanyxsdk_lockBriefly(spentMutex_);
    std::lock_guard lock(spentMutex_, std::adopt_lock);
    hasSpent_.store(false, std::memory_order_relaxed);
    return std::move(spent_);
  }

  void retire(std::shared_ptr<Batch> batch) {
    std::shared_ptr<Batch> older;  // freed outside the lock
    vanyxsdk_lockBriefly(spentMutex_);
    std::lock_guard lock(spentMutex_, std::adopt_lock);
    older = std::exchange(spent_, std::move(batch));
    hasSpent_.store(true, std::memory_order_release);
  }

  std::shared_ptr<DispatchQueue> queue_;
  Runner run_;
  Batch* open_ = nullptr;  // the batch of the task last queued here; used under the queue's lock only
  std::mutex spentMutex_;
  std::shared_ptr<Batch> spent_;  // a run done on the queue, its items not yet freed
  std::atomic<bool> hasSpent_{false};
};

// A small pool of threads that runs tasks concurrently ("default-priority global queue").
class GlobalPool : public Executor {
 public:
  explicit GlobalPool(unsigned threads);
  ~GlobalPool() override;
  void async(Task task) override;
  bool isCurrent() const override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The SDK's main queue: app-facing callbacks run here. It has its own thread.
std::shared_ptr<DispatchQueue> mainQueue();
bool isMainThread();
std::shared_ptr<GlobalPool> globalQueue();

// Waits until every serial queue and the global pool are idle at one moment: what was queued has run, and
// what that queued in turn (the caller's own queue aside). Gives up, with a line on stderr naming the busy
// queues, once no queue moved for `stallLimit` (a task that waits on something outside the queues) or after
// `totalLimit` in all (queues that keep feeding each other); answers whether they settled. The manual clock
// settles before and after each timer it fires, as the time that passes would let them.
bool vanyxsdk_settleTaskLines(std::chrono::milliseconds stallLimit = std::chrono::seconds(2),
                              std::chrono::milliseconds totalLimit = std::chrono::seconds(10));

// Runs the block at once on the main thread, otherwise queues it on the main queue.
void vanyxsdk_dispatch_async_on_main_thread(Task task);
// Runs the block on the main queue and waits for it; inline when already on the main thread.
void vanyxsdk_dispatch_sync_on_main_thread(const Task& task);
// Queues the block on the global pool.
void vanyxsdk_dispatch_async_on_default_global_thread(Task task);

}  // namespace vanyx
