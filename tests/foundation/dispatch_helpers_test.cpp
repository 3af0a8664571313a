#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/dispatch_group.h"
#include "foundation/once.h"
#include "foundation/operation_queue.h"
#include "foundation/timer_group.h"
#include "foundation/outside_wait.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

TEST(DelayedCallsTest, CancellingAnOwnerCancelsOnlyThatOwnersCalls) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.delayed");
  std::vector<std::string> ran;
  DelayedCalls a(queue), b(queue);
  a.perform("heartbeat", 1s, [&] { ran.push_back("a.heartbeat"); });
  a.perform("retry", 2s, [&] { ran.push_back("a.retry"); });
  a.perform("retry", 3s, [&] { ran.push_back("a.retry2"); });
  b.perform("heartbeat", 1s, [&] { ran.push_back("b.heartbeat"); });
  b.perform("retry", 2s, [&] { ran.push_back("b.retry"); });

  EXPECT_EQ(a.pendingCount("retry"), 2u);
  a.cancel("retry");
  b.cancelAll();
  clock.advance(5s);
  EXPECT_EQ(ran, (std::vector<std::string>{"a.heartbeat"}));
  EXPECT_EQ(a.pendingCount(), 0u);
}

TEST(DelayedCallsTest, CancelStopsACallAlreadyDueAndDestructionCancelsEverything) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.delayed-due");
  int ran = 0;
  DelayedCalls calls(queue);
  calls.perform("x", 1s, [&] { ++ran; });
  std::thread advancer;
  queue->sync([&] {  // the due call is queued behind this task, which cancels it first
    advancer = std::thread([&] { clock.advance(1s); });
    {
      // Waits for the advancing thread, which itself waits for the queues to settle before it fires.
      const VanyxWaitOutsideQueues waiting;
      while (TimerService::shared().armedCount() != 0) std::this_thread::yield();
    }
    calls.cancelAll();
  });
  advancer.join();
  EXPECT_EQ(ran, 0);

  {
    DelayedCalls scoped(queue);
    scoped.perform("y", 1s, [&] { ++ran; });
    scoped.performRepeating("z", 1s, queue, [&] { ++ran; });
  }
  clock.advance(5s);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(TimerService::shared().armedCount(), 0u);
}

TEST(TimerGroupTest, NamedTimersRestartReplaceAndStop) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.group");
  std::vector<std::string> ticks;
  TimerGroup group(queue);
  group.start("scan", 2s, true, [&] { ticks.push_back("scan"); });
  group.start("timeout", 5s, false, [&] { ticks.push_back("timeout1"); });
  clock.advance(4s);  // scan at 2, 4
  group.start("timeout", 5s, false, [&] { ticks.push_back("timeout2"); });  // replaces the first
  EXPECT_TRUE(group.isRunning("timeout"));
  clock.advance(5s);  // scan at 6, 8; timeout2 at 9
  group.stop("scan");
  clock.advance(10s);
  EXPECT_EQ(ticks, (std::vector<std::string>{"scan", "scan", "scan", "scan", "timeout2"}));
  EXPECT_FALSE(group.isRunning("timeout"));
}

TEST(DispatchGroupTest, NotifiesOnItsQueueOnceEveryPieceLeft) {
  auto worker = DispatchQueue::create("test.join");
  DispatchGroup group;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) group.async(globalQueue(), [&] { ++done; });
  group.enter();
  std::promise<std::pair<int, bool>> notified;
  group.notify(worker, [&] { notified.set_value({done.load(), worker->isCurrent()}); });
  EXPECT_FALSE(group.wait(1ms));  // the manual enter is still open
  group.leave();
  auto [seen, onWorker] = notified.get_future().get();
  EXPECT_EQ(seen, 3);
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(group.wait(0ms));

  group.leave();  // unbalanced: ignored
  EXPECT_EQ(group.outstanding(), 0u);
  std::promise<void> immediate;
  group.notify(worker, [&] { immediate.set_value(); });  // nothing outstanding: runs at once
  immediate.get_future().get();
}

TEST(OperationQueueTest, RunsAtMostWidthOperationsAtOnceInOrder) {
  for (int width : {1, 3}) {
    OperationQueue queue("test.ops", width);
    std::atomic<int> running{0}, peak{0};
    std::mutex orderMutex;
    std::vector<int> started;
    for (int i = 0; i < 12; ++i) {
      queue.addOperation([&, i] {
        {
          std::lock_guard lock(orderMutex);
          started.push_back(i);
        }
        int now = ++running;
        int prev = peak.load();
        while (now > prev && !peak.compare_exchange_weak(prev, now)) {
        }
        std::this_thread::sleep_for(2ms);
        --running;
      });
    }
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
    EXPECT_LE(peak.load(), width);
    if (width == 1) {
      std::vector<int> expected(12);
      for (int i = 0; i < 12; ++i) expected[i] = i;
      EXPECT_EQ(started, expected);
    }
  }
}

TEST(OperationQueueTest, DependenciesSuspensionAndCancellation) {
  OperationQueue queue("test.deps", 2);
  std::mutex m;
  std::vector<std::string> order;
  auto log = [&](std::string s) {
    std::lock_guard lock(m);
    order.push_back(std::move(s));
  };
  queue.setSuspended(true);
  auto second = Operation::create([&] { log("second"); });
  auto first = Operation::create([&] { log("first"); });
  second->addDependency(first);
  queue.addOperation(second);
  queue.addOperation(first);
  auto dropped = queue.addOperation([&] { log("dropped"); });
  dropped->cancel();
  EXPECT_EQ(queue.operationCount(), 3u);
  EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(1ms));  // suspended: nothing starts
  queue.setSuspended(false);
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(dropped->isFinished());
  EXPECT_TRUE(dropped->isCancelled());

  queue.setSuspended(true);
  queue.addOperation([&] { log("late"); });
  queue.cancelAllOperations();
  queue.setSuspended(false);
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(order.size(), 2u);
}

TEST(OnceCompletionTest, TimeOutAndLateAnswerRaceToOneSlot) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.once");
  std::vector<std::string> outcomes;
  OnceCompletion<const std::string&> completion([&](const std::string& v) { outcomes.push_back("ok:" + v); },
                                                [&](const VanyxError& e) { outcomes.push_back("fail:" + e.message); });
  completion.failAfter(5s, queue, VanyxError(std::string(kVanyxErrorDomain), 1503, "timeout"));
  auto success = completion.successBlock();
  clock.advance(5s);
  queue->sync([&] { success("late"); });  // the answer comes after the time-out
  EXPECT_EQ(outcomes, (std::vector<std::string>{"fail:timeout"}));

  OnceCompletion<> early([&] { outcomes.push_back("early"); }, [&](const VanyxError&) { outcomes.push_back("x"); });
  early.failAfter(5s, queue, VanyxError());
  EXPECT_TRUE(early.succeed());
  EXPECT_FALSE(early.fail(VanyxError()));
  clock.advance(10s);
  EXPECT_EQ(outcomes.back(), "early");
  EXPECT_EQ(TimerService::shared().armedCount(), 0u);
}

TEST(OnceCompletionTest, ConcurrentOutcomesCallExactlyOneBlock) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> calls{0};
    OnceCompletion<int> c([&](int) { ++calls; }, [&](const VanyxError&) { ++calls; });
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] { wins += (i % 2 ? c.succeed(i) : c.fail(VanyxError())) ? 1 : 0; });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(wins, 1);
  }
}

}  // namespace
}  // namespace vanyx
