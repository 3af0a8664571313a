// The task queue under the race checker: tasks and device operations scheduled from several threads while
// device answers arrive on the main queue and Bluetooth goes off and back on.
#include <thread>

#include "beacon/beacon_operations_fixture.h"

namespace vanyx::beacontest {
namespace {

// The operations' fixture: the air fixture with the records also in the device cache.
class BeaconTaskQueueRaceTest : public BeaconOperationsTest {};

// Only the number of completions is asserted, not success, because tasks may be caught by the
// Bluetooth gap. The two queue reads in the thread body have their results dropped: they are there
// to run at the same time as the scheduling.
TEST_F(BeaconTaskQueueRaceTest, TasksScheduledFromSeveralThreadsEachCompleteOnce) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = testbed::SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  constexpr int kThreads = 4;
  constexpr int kPerThread = 6;
  // The vector is filled before the first thread starts, so no thread sees it grow, and each
  // thread writes through its own slots: thread 2 with i = 3 uses index 2 * 6 + 3 = 15.
  std::vector<std::unique_ptr<Outcomes>> outcomes;
  for (int i = 0; i < kThreads * kPerThread; ++i) outcomes.push_back(std::make_unique<Outcomes>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto& o = *outcomes[static_cast<size_t>(t * kPerThread + i)];
        Bytes params(9, 0);
        params[0] = 2;
        manager->scheduleTask(v1Task(3, 2, params, 3.0, 5.0, o, t % 2));
        (void)manager->hasTasksInQueue();
        (void)manager->queuedTasks();
      }
    });
  }
  // The main thread moves the air on before joining, so scheduling can overlap with answers and
  // with the power change. The 0.5 s off stays below the two seconds after which waiting tasks are
  // failed.
  run(0.3);
  air->setPhoneState(BleManagerState::poweredOff);
  run(0.5);
  air->setPhoneState(BleManagerState::poweredOn);
  run(0.2);
  scanner->startScanning();  // as the beacon manager does once Bluetooth is back
  for (auto& thread : threads) thread.join();
  // Up to 600 steps of 0.1 s, one minute in all. A task that completed twice keeps done false, so
  // the loop runs out and the checks below report it.
  for (int step = 0; step < 600; ++step) {
    run(0.1);
    bool done = true;
    for (auto& o : outcomes) done = done && o->count() == 1;
    if (done) break;
  }
  for (auto& o : outcomes) EXPECT_EQ(o->count(), 1u);
  EXPECT_FALSE(manager->isSchedulingTasks());
}

TEST_F(BeaconTaskQueueRaceTest, OperationsFromSeveralThreadsEachAnswerOnce) {
  cachedV1("v1dev", kSimV1Mac, kSimV1Key);
  cachedQuick("qdev", kSimQuickNode, kSimQuickKey, "c0ffee000001");
  cachedGroup(601, "1A", 4, {"v1dev"});
  cacheNodeRecord();
  auto v1 = testbed::SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  auto quick = testbed::SimulatedQuickBeacon::create(*air, {kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey, 1, "c0ffee000001"});
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5;
  // One Results per call, made before the threads start, so a second answer is charged to the very
  // call that got it.
  std::vector<std::unique_ptr<Results>> results;
  for (int i = 0; i < kThreads * kPerThread; ++i) results.push_back(std::make_unique<Results>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto handler = results[static_cast<size_t>(t * kPerThread + i)]->handler();
        // With five calls per thread, t + i takes each remainder once: thread 1 runs cases 1, 2,
        // 3, 4, 0. Every thread thus uses all five operations, and the threads start at different
        // ones.
        switch ((t + i) % 5) {
          case 0: manager->sendDps(Value{{"1", i % 2 == 0}}, "v1dev", handler); break;
          case 1: manager->sendPING("qdev", handler); break;
          case 2: manager->queryGroupFromDevice("v1dev", handler); break;
          case 3: manager->sendGroupDps(Value{{"1", true}}, "v1dev", "601", handler); break;
          default: manager->sendDps(Value{{"1", true}}, "qdev", handler); break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Twenty operations share the queue, so the limit is 1200 steps of 0.1 s, two minutes, left
  // early once each has answered exactly once.
  for (int step = 0; step < 1200; ++step) {
    run(0.1);
    bool done = true;
    for (auto& r : results) done = done && r->count() == 1;
    if (done) break;
  }
  for (auto& r : results) EXPECT_EQ(r->count(), 1u);
  EXPECT_TRUE(nothingScheduled());
}

}  // namespace
}  // namespace vanyx::beacontest
