#include "foundation/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

TEST(NotificationCenterTest, PostCallsObserversOfTheNameInOrderOnTheCallersThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  auto caller = std::this_thread::get_id();
  auto a = center.addObserver("ping", [&](const Notification& n) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    calls.push_back("a:" + n.object.get<std::string>() + ":" + n.userInfo["k"].get<std::string>());
  });
  auto other = center.addObserver("pong", [&](const Notification&) { calls.push_back("pong"); });
  auto all = center.addObserver("", [&](const Notification& n) { calls.push_back("all:" + n.name); });
  auto b = center.addObserver("ping", [&](const Notification&) { calls.push_back("b"); });

  center.post("ping", "obj", {{"k", "v"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"a:obj:v", "all:ping", "b"}));
}

TEST(NotificationCenterTest, DestroyedTokenStopsDeliveryIncludingQueuedCalls) {
  NotificationCenter center;
  auto queue = DispatchQueue::create("test.observer");
  std::atomic<int> direct{0}, queued{0};
  auto token = center.addObserver("n", [&](const Notification&) { ++direct; });
  auto onQueue = center.addObserver("n", queue, [&](const Notification&) { ++queued; });

  std::promise<void> release;
  auto blocked = release.get_future().share();
  queue->async([blocked] { blocked.wait(); });  // holds the queue so the next delivery stays queued
  center.post("n");
  EXPECT_EQ(direct, 1);
  onQueue.reset();  // the delivery is already queued behind the blocker
  release.set_value();
  queue->sync([] {});
  EXPECT_EQ(queued, 0);

  token = ObserverToken();
  center.post("n");
  EXPECT_EQ(direct, 1);
  EXPECT_EQ(center.observerCount("n"), 0u);
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfAndMovedTokensKeepObserving) {
  NotificationCenter center;
  int calls = 0;
  ObserverToken self;
  self = center.addObserver("n", [&](const Notification&) {
    ++calls;
    self.reset();
  });
  center.post("n");
  center.post("n");
  EXPECT_EQ(calls, 1);

  int moved = 0;
  auto original = center.addObserver("m", [&](const Notification&) { ++moved; });
  ObserverToken holder(std::move(original));
  center.post("m");
  EXPECT_EQ(moved, 1);
}

TEST(NotificationCenterTest, RemovalWaitsForACallRunningOnAnotherThread) {
  NotificationCenter center;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> finished{false};
  auto token = center.addObserver("slow", [&, released](const Notification&) {
    entered.set_value();
    released.wait();
    finished = true;
  });
  std::thread poster([&] { center.post("slow"); });
  entered.get_future().wait();
  std::thread releaser([&] { release.set_value(); });
  token.reset();  // returns only after the running call finished
  EXPECT_TRUE(finished);
  poster.join();
  releaser.join();
}

TEST(VanyxSDKNotificationTest, ObserversRunOnMainAfterThePosterReturned) {
  auto& center = NotificationCenter::defaultCenter();
  std::atomic<bool> posterReturned{false};
  std::atomic<int> seen{0};
  std::atomic<bool> onMain{false}, afterReturn{false};
  auto token = center.addObserver("test.sdk.async", [&](const Notification& n) {
    onMain = isMainThread();
    afterReturn = posterReturned.load();
    EXPECT_EQ(n.object, 7);
    EXPECT_EQ(n.userInfo["x"], 1);
    ++seen;
  });

  // From the main thread itself the post is queued too, not run inline.
  mainQueue()->sync([&] {
    VanyxSDKNotification::vanyxsdk_postNotificationName("test.sdk.async", 7, {{"x", 1}});
    EXPECT_EQ(seen, 0);
    posterReturned = true;
  });
  testbed::drainMainQueue();
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(afterReturn);

  // From a worker; the token destroyed before the queued post runs stops the delivery.
  std::promise<void> release;
  auto released = release.get_future().share();
  mainQueue()->async([released] { released.wait(); });
  VanyxSDKNotification::vanyxsdk_postNotificationName("test.sdk.async");
  token.reset();
  release.set_value();
  testbed::drainMainQueue();
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace vanyx
