// Timers end to end against the test cloud's timer store: both families add, list, switch, update and remove,
// and every list shows the change; the notifications come before the app's success; the cached device's time
// zone follows only a successful update; cancelRequest leaves a call in flight.
#include <mutex>

#include "foundation/notification_center.h"
#include "services/services_test_support.h"
#include "services/timers/smart_timer.h"
#include "testbed/cloud/world_timers.h"

namespace vanyx::servicestest {
namespace {

// Records, in order, the "VP..." notifications and the success blocks handed out by success().
class EventLog {
 public:
  // One observer per name, all writing to the same list, so the order across different
  // notifications is kept. The handlers hold `this`, so the log has to stay where it was built.
  EventLog() {
    for (auto name : {kVPNotificationAddTimer, kVPNotificationUpdateTimer, kVPNotificationUpdateCategoryList}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        // A notification posted off the main thread is logged under a longer name. The tests
        // compare with the bare name, so they check the thread along with the order.
        add(n.name + (isMainThread() ? "" : " off main"));
      }));
    }
  }
  // A success block that logs "success" and then tells the probe.
  std::function<void()> success(Probe probe) {
    // The log entry has to come before the probe: the probe ends the test's wait, and the test
    // then reads the log at once. In the other order "success" could be missing from what it
    // reads.
    return [this, probe] {
      add("success");
      probe();
    };
  }
  // Returns the events and empties the log in one locked step, so the next check sees just what
  // happened since this one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Guards the events, which the handlers and success blocks add to while the test's own thread
  // takes them.
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared last and so destroyed first, before the events and the mutex that the handlers use.
  std::vector<ObserverToken> tokens_;
};

// Both timer families run here against one store, with helpers that turn the asynchronous calls
// into steps that wait. Changes are mostly checked by listing again through the public calls, so
// the tests see what the cloud kept and not what was sent.
class TimerWorldTest : public ServicesTest {
 protected:
  // Runs `call` with a fresh probe and waits for its one outcome, which must be a success.
  template <class Call>
  void expectSuccess(Call call) {
    Probe probe;
    call(probe);
    // A failed ASSERT leaves this helper only; the calling test carries on after it.
    ASSERT_TRUE(probe.wait());
    ASSERT_EQ(probe.calls(), 1);
    ASSERT_FALSE(probe.error()) << probe.error()->message;
  }
  VanyxTimerModelList listDeviceTimers(const std::string& task) {
    Received<VanyxTimerModelList> list;
    // `into(p)` keeps the list and then tells the probe, so the list is filled when expectSuccess
    // returns. That wait also keeps the captured references valid until the answer is in.
    expectSuccess([&](Probe p) { timer.getTimerWithTask(task, "dev1", list.into(p), p); });
    return *list;
  }
  VanyxTimerModelList listUnifiedTimers(const std::string& task) {
    Received<VanyxTimerModelList> list;
    // Business "biz1" with type 2 is the pair the unified tests add their timers under.
    expectSuccess([&](Probe p) { timer.getTimerListWithTask(task, "biz1", 2, list.into(p), p); });
    return *list;
  }

  // The store is attached to the cloud before the timer object exists. On the way out the order is
  // reversed, and the event log goes first.
  testbed::WorldTimers world{cloud()};
  VanyxSmartTimer timer;
  EventLog events;
};

TEST_F(TimerWorldTest, DeviceCentredTimersAddListSwitchUpdateAndRemove) {
  expectSuccess([&](Probe p) {
    timer.addTimerWithTask("wake", "1111100", "dev1", "07:00", Value{{"1", true}}, "+01:00", events.success(p), p);
  });
  // The exact list proves three things: one notification, on the main thread, and ahead of the
  // app's success block.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationAddTimer", "success"}));
  expectSuccess([&](Probe p) {
    timer.addTimerWithTask("wake", "0000011", "dev1", "09:00", Value{{"1", true}}, "+01:00", true, "weekend",
                           events.success(p), p);
  });
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationAddTimer", "success"}));

  auto timers = listDeviceTimers("wake");
  ASSERT_EQ(timers.size(), 2u);
  // The success block of a device-centred add carries no id, so the test reads the ids from the
  // store.
  const Value stored = world.timers("dev1", "wake");
  const std::string firstId = std::to_string(stored[0]["id"].get<int64_t>());
  EXPECT_EQ(timers[0]->timerId(), firstId);
  // The record's own id is the timer's "timerId" when the cloud gives one.
  EXPECT_EQ(timers[0]->timerTaskId(), std::to_string(stored[0]["id"].get<int64_t>() * 10 + 1));
  EXPECT_EQ(timers[0]->time(), "07:00");
  EXPECT_EQ(timers[0]->loops(), "1111100");
  EXPECT_EQ(timers[0]->dps(), (Value{{"1", true}}));
  EXPECT_TRUE(timers[0]->status());
  EXPECT_EQ(timers[1]->aliasName(), "weekend");
  EXPECT_TRUE(timers[1]->isAppPush());

  // Switching one timer off.
  expectSuccess([&](Probe p) { timer.updateTimerStatusWithTask("wake", "dev1", firstId, 0, p, p); });
  // Listed again from the cloud. Index 0 is still the first timer, as switching does not reorder
  // the list.
  EXPECT_FALSE(listDeviceTimers("wake")[0]->status());

  // Switching the task off.
  expectSuccess([&](Probe p) { timer.updateTimerTaskStatusWithTask("wake", "dev1", 0, events.success(p), p); });
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationUpdateCategoryList", "success"}));
  Received<std::vector<VanyxTimerTaskModelPtr>> tasks;
  expectSuccess([&](Probe p) { timer.getTimerTaskStatusWithDeviceId("dev1", tasks.into(p), p); });
  // Both timers belong to "wake", so the device has one task and not two.
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0]->taskName(), "wake");
  EXPECT_EQ((*tasks)[0]->status(), 0);

  // Editing the first timer.
  expectSuccess([&](Probe p) {
    timer.updateTimerWithTask("wake", "1111111", "dev1", firstId, "06:30", Value{{"1", false}}, "+01:00", false,
                              "early", events.success(p), p);
  });
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationUpdateTimer", "success"}));
  // The edit went to the same id, so the timer is expected in its old place with its new values.
  timers = listDeviceTimers("wake");
  EXPECT_EQ(timers[0]->time(), "06:30");
  EXPECT_EQ(timers[0]->loops(), "1111111");
  EXPECT_EQ(timers[0]->dps(), (Value{{"1", false}}));
  EXPECT_EQ(timers[0]->aliasName(), "early");

  // Removing it; the all-task list shows what is left, by task.
  expectSuccess([&](Probe p) { timer.removeTimerWithTask("wake", "dev1", firstId, p, p); });
  EXPECT_EQ(listDeviceTimers("wake").size(), 1u);
  Received<std::map<std::string, VanyxTimerModelList>> all;
  expectSuccess([&](Probe p) { timer.getAllTimerWithDeviceId("dev1", all.into(p), p); });
  // The map is keyed by task name. The timer left under "wake" is the 09:00 one, which shows that
  // the right one was removed.
  ASSERT_EQ(all->size(), 1u);
  ASSERT_EQ(all->at("wake").size(), 1u);
  EXPECT_EQ(all->at("wake")[0]->time(), "09:00");
  // Calls that post no notification posted none.
  EXPECT_TRUE(events.take().empty());
}

TEST_F(TimerWorldTest, UnifiedTimersAddListSwitchUpdateAndRemove) {
  Received<std::string> newId;
  expectSuccess([&](Probe p) {
    // This variant's success block receives the raw answer and the new id; the wrapper passes on
    // just the id. The probe is captured by copy, because the block runs after this lambda has
    // returned.
    timer.addTimerIdWithTask("night", "1111111", "biz1", 2, "22:00", Value{{"1", false}}, true, false, "",
                             [&, p](const Value&, const std::string& id) {
                               newId.into(p)(id);
                             },
                             p);
  });
  // The store holds the id as a number and the app receives it as text.
  EXPECT_EQ(*newId, std::to_string(world.timers("biz1", "night")[0]["id"].get<int64_t>()));
  expectSuccess([&](Probe p) {
    timer.addTimerWithTaskBizId("night", "1111111", "biz1", 2, "23:00", Value{{"2", 30}}, false, true, "late", p, p);
  });
  // Both kinds of unified add post the notification. No "success" stands between them because
  // these calls were given plain probes instead of logging blocks.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationAddTimer", "VPNotificationAddTimer"}));

  auto timers = listUnifiedTimers("night");
  ASSERT_EQ(timers.size(), 2u);
  // Copied as strings, since `timers` is assigned again further down while the ids are needed to
  // the end.
  const std::string first = timers[0]->timerId(), second = timers[1]->timerId();
  EXPECT_EQ(first, *newId);
  // There is no group here, so the timer's one id fills both fields.
  EXPECT_EQ(timers[0]->timerTaskId(), first);
  EXPECT_EQ(timers[0]->dps(), (Value{{"1", false}}));  // sent back as JSON text, decoded
  EXPECT_TRUE(timers[0]->status());
  EXPECT_FALSE(timers[1]->status());

  expectSuccess([&](Probe p) { timer.updateTimerStatusWithTimerId(first, "biz1", 2, false, p, p); });
  EXPECT_FALSE(listUnifiedTimers("night")[0]->status());
  // The first timer was just switched off and the second was added switched off, so this one
  // request has to change both.
  expectSuccess([&](Probe p) { timer.updateTimerStatusWithTimerIds({first, second}, "biz1", 2, 1, p, p); });
  timers = listUnifiedTimers("night");
  EXPECT_TRUE(timers[0]->status());
  EXPECT_TRUE(timers[1]->status());

  expectSuccess([&](Probe p) {
    timer.updateTimerWithTimerId(second, "0000000", "biz1", 2, "23:30", Value{{"2", 40}}, true, false, "later",
                                 events.success(p), p);
  });
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationUpdateTimer", "success"}));
  // The second timer keeps its id and its place, so index 1 shows the edited values.
  EXPECT_EQ(listUnifiedTimers("night")[1]->time(), "23:30");
  EXPECT_EQ(listUnifiedTimers("night")[1]->dps(), (Value{{"2", 40}}));

  expectSuccess([&](Probe p) { timer.updateTimerStatusWithTaskBizId("night", "biz1", 2, false, events.success(p), p); });
  EXPECT_EQ(events.take(), (std::vector<std::string>{"VPNotificationUpdateCategoryList", "success"}));
  Received<std::vector<VanyxCategoryTimersModelPtr>> tasks;
  expectSuccess([&](Probe p) { timer.getTimerTaskListWithBizId("biz1", 2, tasks.into(p), p); });
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0]->taskName(), "night");
  // The task carries a status of its own, as a number, beside its timers.
  EXPECT_EQ((*tasks)[0]->categoryStatus(), 0);
  ASSERT_EQ((*tasks)[0]->timers().size(), 2u);
  // Timers nested in a task have their "dps" text decoded as well, and 40 is the value from the
  // update above.
  EXPECT_EQ((*tasks)[0]->timers()[1]->dps(), (Value{{"2", 40}}));

  // "status" 2 removes a timer, then the whole task.
  expectSuccess([&](Probe p) { timer.removeTimerWithTimerId(first, "biz1", 2, p, p); });
  EXPECT_EQ(listUnifiedTimers("night").size(), 1u);
  expectSuccess([&](Probe p) { timer.removeTimerWithTaskBizId("night", "biz1", 2, p, p); });
  // Listing a task that has been removed succeeds with an empty list.
  EXPECT_TRUE(listUnifiedTimers("night").empty());
  EXPECT_FALSE(world.taskStatus("biz1", "night"));
}

// The same update runs twice on a cached device, first with the API made to fail and then
// restored. `device` is the object handed back when the device was cached, so a change to the
// cached zone can be read through it.
TEST_F(TimerWorldTest, OnlyASuccessfulTimeZoneUpdateChangesTheCachedDevice) {
  auto device = cacheDevice(Value{{"devId", "dev1"}, {"productId", "p1"}, {"timezoneId", "Asia/Shanghai"}});
  ASSERT_TRUE(device);
  world.failApi("vanyx.m.device.timezone.update");
  Probe failed;
  timer.updateTimerWithDeviceId("dev1", "Europe/Paris", failed, failed);
  ASSERT_TRUE(failed.wait());
  ASSERT_TRUE(failed.error());
  // The old zone still stands, so the cached value is not changed ahead of the cloud's answer.
  EXPECT_EQ(device->timezoneId(), "Asia/Shanghai");

  world.restoreApi("vanyx.m.device.timezone.update");
  Probe done;
  // The check sits inside the success block because the order matters: looking after the wait
  // would also pass if the cache were updated later than the app was told.
  timer.updateTimerWithDeviceId("dev1", "Europe/Paris", [&, done] {
    // Already set when the app hears of the success.
    EXPECT_EQ(device->timezoneId(), "Europe/Paris");
    done();
  }, done);
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(done.error());
  // Cloud and cache have to agree. A device without a stored zone reads as an empty text and fails
  // the comparison.
  EXPECT_EQ(world.timezoneOf("dev1").value_or(""), "Europe/Paris");
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev1")->timezoneId(), "Europe/Paris");
}

// The add is valid and fails at the cloud, so the error comes from the answer and not from a
// missing id. The app is told once, and observers hear nothing.
TEST_F(TimerWorldTest, FailedAddPostsNoNotification) {
  world.failApi("vanyx.m.clock.dps.add");
  Probe probe;
  timer.addTimerWithTaskBizId("night", "1111111", "biz1", 2, "22:00", Value{{"1", false}}, true, false, "", probe,
                              probe);
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(TimerWorldTest, AnswersOfOtherShapesReachTheApp) {
  // The group list: a group whose timer has a null "timerId" keeps the timer's own id; a group without
  // timers is skipped.
  cloud().on("vanyx.m.timer.group.list", "2.0", [](const testbed::CloudCall&) {
    // This handler answers in place of the timer store for this API and version, with two groups:
    // 9 with one timer and 10 with none.
    return testbed::CloudReply::ok(Value{{"groups", Value::array({Value{{"id", 9}, {"timers", Value::array({Value{{"id", 90}, {"timerId", nullptr}, {"time", "10:00"}}})}},
                                                                 Value{{"id", 10}, {"timers", Value::array()}}})}});
  });
  Received<VanyxTimerModelList> groups;
  expectSuccess([&](Probe p) { timer.getTimerWithTask("wake", "dev1", groups.into(p), p); });
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0]->timerId(), "9");
  EXPECT_EQ((*groups)[0]->timerTaskId(), "90");

  // The unified all-task list answering a dictionary gives an empty list.
  cloud().on("vanyx.m.clock.dps.list", "2.0",
             [](const testbed::CloudCall&) { return testbed::CloudReply::ok(Value{{"timers", Value::array()}}); });
  Received<std::vector<VanyxCategoryTimersModelPtr>> tasks;
  expectSuccess([&](Probe p) { timer.getTimerTaskListWithBizId("biz1", 2, tasks.into(p), p); });
  // The odd shape reaches the app through its success block, not as an error.
  EXPECT_TRUE(tasks->empty());
}

// The call is held at the cloud, so the cancel is certain to fall between the request and its
// answer.
TEST_F(TimerWorldTest, CancelRequestLeavesTheCallInFlight) {
  cloud().hold("vanyx.m.timer.category.list");
  // Holding the old service keeps its address in use. Otherwise the new service could be created
  // at the same address and the comparison below would mean nothing.
  auto first = timer.timerService();
  Received<std::vector<VanyxTimerTaskModelPtr>> tasks;
  Probe probe;
  timer.getTimerTaskStatusWithDeviceId("dev1", tasks.into(probe), probe);
  // Cancelling before the request has arrived would test a different case, so wait until the cloud
  // has it.
  ASSERT_TRUE(testbed::waitUntil([&] { return cloud().arrivedCount("vanyx.m.timer.category.list") == 1; }));
  timer.cancelRequest();
  EXPECT_NE(timer.timerService(), first);  // the next call works on a new service object
  // The test gives up its own hold on the old service, so the answer has to get through without
  // the test keeping that object alive.
  first.reset();
  cloud().releaseHeld();
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_FALSE(probe.error());
  // The success block delivered its value, so the cancel neither dropped the answer nor turned it
  // into an error.
  EXPECT_TRUE(tasks.has());
}

}  // namespace
}  // namespace vanyx::servicestest
