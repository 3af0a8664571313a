// The task queue under the race checker: tasks scheduled from several threads while device answers arrive
// on the main queue and Bluetooth goes off and back on.
#include <thread>

#include "beacon/beacon_air_fixture.h"

namespace vanyx::beacontest {
namespace {

class BeaconTaskQueueRaceTest : public BeaconAirTest {};

TEST_F(BeaconTaskQueueRaceTest, TasksScheduledFromSeveralThreadsEachCompleteOnce) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = testbed::SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  constexpr int kThreads = 4;
  constexpr int kPerThread = 6;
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
  run(0.3);
  air->setPhoneState(BleManagerState::poweredOff);
  run(0.5);
  air->setPhoneState(BleManagerState::poweredOn);
  run(0.2);
  scanner->startScanning();  // as the beacon manager does once Bluetooth is back
  for (auto& thread : threads) thread.join();
  for (int step = 0; step < 600; ++step) {
    run(0.1);
    bool done = true;
    for (auto& o : outcomes) done = done && o->count() == 1;
    if (done) break;
  }
  for (auto& o : outcomes) EXPECT_EQ(o->count(), 1u);
  EXPECT_FALSE(manager->isSchedulingTasks());
}

}  // namespace
}  // namespace vanyx::beacontest
