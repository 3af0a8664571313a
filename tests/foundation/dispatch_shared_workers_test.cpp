// Serial queues on the shared workers: each queue's order and one task at a time, however many queues share
// the fixed set of threads; `sync` on an idle queue runs on the caller's thread as that queue; waits lend a
// worker's place so that the queue waited for still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"

namespace vanyx {
namespace {

// Counts down to zero; waits for that with a bound.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void countDown() {
    std::lock_guard lock(mutex_);
    if (--count_ <= 0) zero_.notify_all();
  }
  bool wait(std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return zero_.wait_for(lock, bound, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_;
};

// Three feeders push tasks onto many more queues than there are workers, interleaved: every queue runs each
// feeder's tasks in the order that feeder pushed them, never two of its tasks at once, and the tasks run on
// no more threads than the shared workers, none started for the queues themselves.
TEST(SharedWorkerQueueTest, ManyQueuesKeepTheirOrderOnAFixedSetOfThreads) {
  constexpr int kQueues = 300;
  constexpr int kFeeders = 3;
  constexpr int kPerFeeder = 40;
  const uint64_t threadsBefore = DispatchQueue::threadsStarted();
  struct Lane {
    std::shared_ptr<DispatchQueue> queue;
    std::vector<int> seen[kFeeders];  // written by the queue's tasks only
    std::atomic<bool> running{false};
    std::atomic<int> overlaps{0};
  };
  std::vector<Lane> lanes(kQueues);
  for (int i = 0; i < kQueues; ++i) {
    lanes[i].queue = DispatchQueue::createOnSharedWorkers("test.lane." + std::to_string(i));
  }
  EXPECT_EQ(DispatchQueue::threadsStarted(), threadsBefore) << "making a queue starts no thread";

  Latch done(kQueues * kFeeders * kPerFeeder);
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;
  auto feed = [&](int feeder) {
    for (int n = 0; n < kPerFeeder; ++n) {
      for (auto& lane : lanes) {
        lane.queue->async([&, feeder, n, lane = &lane] {
          if (lane->running.exchange(true)) ++lane->overlaps;
          EXPECT_TRUE(lane->queue->isCurrent());
          lane->seen[feeder].push_back(n);
          {
            std::lock_guard lock(threadsMutex);
            threads.insert(std::this_thread::get_id());
          }
          lane->running.store(false);
          done.countDown();
        });
      }
    }
  };
  std::vector<std::thread> feeders;
  for (int f = 0; f < kFeeders; ++f) feeders.emplace_back(feed, f);
  for (auto& t : feeders) t.join();
  ASSERT_TRUE(done.wait());

  for (auto& lane : lanes) {
    EXPECT_EQ(lane.overlaps.load(), 0) << lane.queue->label();
    for (const auto& seen : lane.seen) {
      ASSERT_EQ(seen.size(), static_cast<size_t>(kPerFeeder)) << lane.queue->label();
      for (int n = 0; n < kPerFeeder; ++n) ASSERT_EQ(seen[n], n) << lane.queue->label();
    }
  }
  EXPECT_LE(threads.size(), DispatchQueue::sharedWorkerCount());
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
}

// A sync on an idle queue runs at once on the caller's thread, with the queue current; queues entered so
// (and a queue with a thread of its own below them) stay current inside, so a sync back onto any of them
// runs inline instead of waiting for itself.
TEST(SharedWorkerQueueTest, SyncOnAnIdleQueueRunsOnTheCallersThreadAsThatQueue) {
  auto own = DispatchQueue::create("test.own");
  auto a = DispatchQueue::createOnSharedWorkers("test.a");
  auto b = DispatchQueue::createOnSharedWorkers("test.b");
  const auto caller = std::this_thread::get_id();
  bool inlineOnCaller = false;
  a->sync([&] {
    inlineOnCaller = std::this_thread::get_id() == caller && a->isCurrent() && DispatchQueue::current() == a.get();
  });
  EXPECT_TRUE(inlineOnCaller);
  EXPECT_FALSE(a->isCurrent());
  EXPECT_EQ(DispatchQueue::current(), nullptr);

  std::vector<std::string> steps;
  own->sync([&] {
    a->sync([&] {
      b->sync([&] {
        if (own->isCurrent() && a->isCurrent() && b->isCurrent()) steps.push_back("all current");
        a->sync([&] { steps.push_back("a again"); });
        own->sync([&] { steps.push_back("own again"); });
        EXPECT_EQ(DispatchQueue::current(), b.get());
      });
      EXPECT_FALSE(b->isCurrent());
      EXPECT_EQ(DispatchQueue::current(), a.get());
    });
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"all current", "a again", "own again"}));
}

// Tasks queued while a sync holds the queue on the caller's thread run after it, in order, on a worker.
TEST(SharedWorkerQueueTest, TasksQueuedDuringAnInlineSyncRunAfterIt) {
  auto queue = DispatchQueue::createOnSharedWorkers("test.held");
  std::vector<std::string> order;  // written by the queue's tasks only
  queue->sync([&] {
    std::thread other([&] {
      for (int i = 0; i < 3; ++i) queue->async([&order, i] { order.push_back("async " + std::to_string(i)); });
    });
    other.join();
    order.push_back("sync");
  });
  std::promise<void> ran;
  queue->async([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "async 0", "async 1", "async 2"}));
}

// Every worker runs a task that waits for a queue still waiting for a worker: the waits lend their places,
// so that queue runs and releases them all. Without the lending this would hang until the bound.
TEST(SharedWorkerQueueTest, TasksWaitingForAnotherQueueLendTheirWorkers) {
  const int waiters = static_cast<int>(DispatchQueue::sharedWorkerCount()) + 2;
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  for (int i = 0; i < waiters; ++i) queues.push_back(DispatchQueue::createOnSharedWorkers("test.waiter"));
  auto releaser = DispatchQueue::createOnSharedWorkers("test.releaser");
  auto gate = DispatchQueue::createOnSharedWorkers("test.gate");
  Latch waiting(waiters);
  Latch released(1);
  Latch finished(waiters);
  std::atomic<int> syncsDone{0};
  for (int i = 0; i < waiters; ++i) {
    queues[i]->async([&, i] {
      waiting.countDown();
      if (i % 2 == 0) {
        const DispatchBlockingWait lend;
        EXPECT_TRUE(released.wait());
      } else {
        // The first of these runs inline on its worker; the others find the gate busy, and a sync on a busy
        // queue lends as well.
        gate->sync([&] {
          const DispatchBlockingWait lend;
          EXPECT_TRUE(released.wait());
        });
        ++syncsDone;
      }
      finished.countDown();
    });
  }
  ASSERT_TRUE(waiting.wait());
  releaser->async([&] { released.countDown(); });
  ASSERT_TRUE(finished.wait());
  EXPECT_EQ(syncsDone.load(), waiters / 2);
}

// Dropping a queue lets what it holds run first, as a queue with its own thread does; dropping it from its
// own task returns at once.
TEST(SharedWorkerQueueTest, DroppingAQueueRunsWhatItHoldsFirst) {
  auto queue = DispatchQueue::createOnSharedWorkers("test.dropped");
  std::promise<void> open;
  auto gate = open.get_future().share();
  std::atomic<int> ran{0};
  queue->async([gate] {
    const DispatchBlockingWait lend;
    gate.wait();
  });
  for (int i = 0; i < 100; ++i) queue->async([&] { ++ran; });
  std::thread dropper([q = std::move(queue)]() mutable { q.reset(); });
  open.set_value();
  dropper.join();
  EXPECT_EQ(ran.load(), 100);

  auto selfDropped = DispatchQueue::createOnSharedWorkers("test.self-drop");
  std::promise<bool> done;
  auto* raw = selfDropped.get();
  raw->async([q = std::move(selfDropped), &done]() mutable {
    q.reset();
    done.set_value(DispatchQueue::current() == nullptr);
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(future.get()) << "a dropped queue is no longer named current";
}

}  // namespace
}  // namespace vanyx
