// The manager, the registry and the bind batch from several threads at once: scanner callbacks, app calls,
// registry changes and timers firing on the manual clock. Run under ThreadSanitizer.
#include "ble_manager_fixture.h"

#include <thread>

#include "ble/manager/ble_biz_tools.h"
#include "device_model/cache/device_dps_cache_helper.h"

namespace vanyx::blemanagertest {
namespace {

using BleManagerThreadsTest = BleManagerTest;

TEST_F(BleManagerThreadsTest, ScannerCallbacksAppCallsRegistryAndTimersAtOnce) {
  auto delegate = std::make_shared<RecordingManagerDelegate>();
  constexpr int kRounds = 60;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The scanner's side: power changes, stops and scanned sessions.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager().bleOnCentralDidUpdateState(i % 2 == 0);
      manager().scanHasStopped();
      manager().didScanDevices({VanyxBLEDeviceInfo::initWithUUID("scan-" + std::to_string(i % 5), "")});
      manager().storeScannedDevice("plug-" + std::to_string(i % 3), VanyxBLEDeviceInfo::initWithUUID("p", ""));
    }
  });
  // The app's side: settings, delegates, look-ups and the bind batch.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager().setValue(i, "homeId");
      manager().setValue(i % 2 == 0, "autoScanning");
      manager().setDelegate(i % 2 == 0 ? delegate : nullptr);
      manager().deviceMapping("plug-1");
      manager().findDeviceMacFromUUID("uuid-" + std::to_string(i));
      auto adv = std::make_shared<VanyxBLEAdvModel>();
      adv->uuid = "bind-" + std::to_string(i % 12);
      adv->productId = "enc";
      manager().bizTools()->unbindDeviceHandle(adv, [] {}, [](const VanyxError&) {});
    }
  });
  // The sessions' side: registry changes, disconnects and the notice guard.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string uuid = "reg-" + std::to_string(i % 8);
      session(uuid, i % 2 == 0 ? VanyxBLEDeviceStateConnected : VanyxBLEDeviceStateKnown,
              [&](auto& f) { f.devId = "gw-" + std::to_string(i % 4); });
      registry().updateDeviceInfo(uuid, VanyxBLEDeviceStateConnecting);
      statusHandler().disconnectDevice(registry().findDeviceInfoWithUUID(uuid));
      statusHandler().handleConnectedDevices("other");
      NotificationCenter::defaultCenter().post(kNotificationGatewayRemoved, Value{{"gwId", "gw-" + std::to_string(i % 4)}});
    }
  });
  // The clock: gateway removals and bind batches fall due while the others run.
  std::thread timers([&] {
    while (!stop) {
      clock.advanceSeconds(0.25);
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  timers.join();
  advance(4);
  waitForCloud();
  settle();
  EXPECT_EQ(manager().homeId(), kRounds - 1);
  EXPECT_TRUE(registry().findAllDeviceInfo().size() <= 8u);
  EXPECT_EQ(manager().bizTools()->pendingBindCount(), 0u);
}

}  // namespace
}  // namespace vanyx::blemanagertest
