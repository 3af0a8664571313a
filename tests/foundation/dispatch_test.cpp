#include "foundation/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <string>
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

// Runs feed(0) and feed(1) on two threads at once and waits for both.
template <class Feed>
void feedFromTwoThreads(const Feed& feed) {
  std::thread first(feed, 0);
  std::thread second(feed, 1);
  first.join();
  second.join();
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
  feedFromTwoThreads(feed);
  queue->sync([] {});
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kPerFeeder));
    for (int i = 0; i < kPerFeeder; ++i) ASSERT_EQ(list[i], i);
  }
  queue.reset();  // dropped while its thread lingers
}

// A batched item carries where its run is written down: the batcher's runner is a plain function.
struct LoggedItem {
  std::vector<std::string>* log;
  std::string text;
};

void logRun(const std::deque<LoggedItem>& items) {
  std::string run;
  for (const auto& item : items) run += (run.empty() ? "" : ",") + item.text;
  items.front().log->push_back("[" + run + "]");
}

TEST(DispatchQueueTest, BatchedItemsJoinOnlyATaskStillWaitingAtTheTail) {
  auto queue = DispatchQueue::create("test.batch");
  DispatchBatcher<LoggedItem> batcher(queue, &logRun);
  std::vector<std::string> log;
  std::promise<void> release;
  std::promise<void> gateRunning;
  queue->async([gate = release.get_future().share(), &gateRunning] {
    gateRunning.set_value();
    gate.wait();
  });
  // The queue's thread takes every task waiting when it comes for work, a batch behind the gate included:
  // the items go in only once the gate runs, so their batch is still waiting at the tail.
  gateRunning.get_future().wait();
  batcher.add({&log, "1"});
  batcher.add({&log, "2"});
  queue->async([&log] { log.push_back("task"); });
  batcher.add({&log, "3"});  // a task is behind the first run: this one starts a run of its own
  release.set_value();
  queue->sync([] {});
  batcher.add({&log, "4"});  // the runs so far have been taken
  queue->sync([] {});
  EXPECT_EQ(log, (std::vector<std::string>{"[1,2]", "task", "[3]", "[4]"}));
}

// Two feeders mix batched items with plain tasks: every item and task of each feeder runs once, in the
// order that feeder queued them.
TEST(DispatchQueueTest, BatchedItemsKeepTheirPlaceAmongTheTasksOfEachFeeder) {
  constexpr int kPerFeeder = 3000;
  auto queue = DispatchQueue::create("test.batch-feeders", std::chrono::microseconds(20));
  DispatchBatcher<LoggedItem> batcher(queue, &logRun);
  std::vector<std::string> runs;  // written on the queue only
  auto feed = [&](int feeder) {
    for (int i = 0; i < kPerFeeder; ++i) {
      const std::string text = std::to_string(feeder) + ":" + std::to_string(i);
      if (i % 3 == 0) {
        queue->async([&runs, text] { runs.push_back("[" + text + "]"); });
      } else {
        batcher.add({&runs, text});
      }
      if (i % 101 == 0) queue->sync([] {});
    }
  };
  feedFromTwoThreads(feed);
  queue->sync([] {});
  std::vector<int> next(2, 0);
  for (const auto& run : runs) {
    std::string inner = run.substr(1, run.size() - 2);
    size_t start = 0;
    while (start <= inner.size()) {
      const size_t end = std::min(inner.find(',', start), inner.size());
      const std::string text = inner.substr(start, end - start);
      const int feeder = text[0] - '0';
      ASSERT_EQ(text.substr(2), std::to_string(next[feeder])) << "feeder " << feeder;
      ++next[feeder];
      start = end + 1;
    }
  }
  EXPECT_EQ(next, (std::vector<int>{kPerFeeder, kPerFeeder}));
}

}  // namespace
}  // namespace vanyx
