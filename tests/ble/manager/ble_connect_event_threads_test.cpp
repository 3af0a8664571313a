// The connection-attempt recorder driven on one uuid from several threads at once, as the app (triggers), the
// scanner (finds) and sessions (stages) do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ble/session/event_connect_helper.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Triggers from the app, finds from the scanner and stages from sessions on one uuid at once: every record is
// read and changed under the recorder's lock, so the sanitizers see no race and each attempt ends whole.
TEST(BleConnectEventThreadsTest, TriggersFindsAndStagesOnOneUuidAtOnce) {
  auto& helper = VanyxBleEventConnectHelper::sharedInstance();
  helper.resetForTesting();
  // Bluetooth counts as on without asking a radio: this suite has none, and asking would make the scanner.
  const VanyxSmartBLEManagerHooks saved = vanyxSmartBLEManagerHooks();
  VanyxSmartBLEManagerHooks poweredOn = saved;
  poweredOn.isPoweredOn = [] { return true; };
  vanyxInstallSmartBLEManagerHooks(poweredOn);
  const std::string uuid = "threads-uuid-000001";
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) helper.recordBleConnectEvent(uuid, "dev", i % 2 ? 1 : -1, "act-" + std::to_string(i % 7), Value{{"pid", "p"}});
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) helper.updateFoundWithUUID(uuid, "peripheral");
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    const uint64_t stages[] = {kVanyxBLEConnectStageConnectStarted, kVanyxBLEConnectStageLinkUp,
                               kVanyxBLEConnectStagePairStarted, kVanyxBLEConnectStagePairDone};
    for (int i = 0; i < 300; ++i) helper.updateStage(stages[i % 4], "", uuid);
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      if (auto info = helper.eventOf(uuid)) { EXPECT_EQ(info->uuid, uuid); }
    }
  });
  go = true;
  for (auto& t : threads) t.join();
  testbed::drainMainQueue();
  vanyxInstallSmartBLEManagerHooks(saved);
  helper.resetForTesting();
}

}  // namespace
}  // namespace vanyx
