#include "foundation/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace vanyx {
namespace {

TEST(DispatchQueueTest, RunsTasksInFifoOrder) {
  auto queue = DispatchQueue::create("test.fifo");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) queue->async([&seen, i] { seen.push_back(i); });
  queue->sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(DispatchQueueTest, SyncFromTheQueueItselfRunsInline) {
  auto queue = DispatchQueue::create("test.inline");
  bool ranInline = false;
  queue->sync([&] {
    queue->sync([&] { ranInline = queue->isCurrent(); });
  });
  EXPECT_TRUE(ranInline);
}

TEST(DispatchQueueTest, MainHelpersRunInlineOnMainAndQueueOtherwise) {
  std::atomic<bool> ranInline{false};
  mainQueue()->sync([&] {
    bool before = true;
    vanyxsdk_dispatch_async_on_main_thread([&] { ranInline = before; });
    before = false;
  });
  EXPECT_TRUE(ranInline);

  std::promise<bool> onMain;
  vanyxsdk_dispatch_async_on_main_thread([&] { onMain.set_value(isMainThread()); });
  EXPECT_TRUE(onMain.get_future().get());
  EXPECT_FALSE(isMainThread());
}

TEST(DispatchQueueTest, SyncOnMainFromAWorkerDoesNotDeadlock) {
  auto worker = DispatchQueue::create("test.worker");
  bool ran = false;
  worker->sync([&] { vanyxsdk_dispatch_sync_on_main_thread([&] { ran = isMainThread(); }); });
  EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, QueueDroppedByItsOwnTaskFinishesCleanly) {
  auto queue = DispatchQueue::create("test.self-drop");
  std::promise<void> done;
  auto* raw = queue.get();
  raw->async([q = std::move(queue), &done]() mutable {
    q.reset();
    done.set_value();
  });
  done.get_future().wait();
}

// A lingering queue takes tasks without the condition variable while it watches for them; no task may be
// missed or reordered at the moments it goes from watching to sleeping, and dropping it must not wait out
// a linger. Two feeders push in bursts and wait for each burst to run, so the queue empties and refills
// many times, sometimes within its short linger and sometimes after it went to sleep.
TEST(DispatchQueueTest, LingeringQueueRunsEveryTaskOfEachFeederInOrder) {
  constexpr int kPerFeeder = 4000;
  auto queue = DispatchQueue::create("test.linger", std::chrono::microseconds(20));
  std::vector<int> seen[2];
  auto feed = [&](int feeder) {
    for (int i = 0; i < kPerFeeder; ++i) {
      queue->async([&seen, feeder, i] { seen[feeder].push_back(i); });
      if (i % 97 == 0) queue->sync([] {});
    }
  };
  std::thread first(feed, 0);
  std::thread second(feed, 1);
  first.join();
  second.join();
  queue->sync([] {});
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kPerFeeder));
    for (int i = 0; i < kPerFeeder; ++i) ASSERT_EQ(list[i], i);
  }
  queue.reset();  // dropped while its thread lingers
}

}  // namespace
}  // namespace vanyx
