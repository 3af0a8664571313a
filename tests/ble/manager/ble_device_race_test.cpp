// The BLE device object's connect request under threads: its ending (the online notification posted from
// another thread, the time-out on the main queue, and the manager's connect failure, which may come from any
// thread) runs exactly one of the caller's blocks, on the main queue.
#include "ble_manager_fixture.h"

#include "ble/manager/smart_ble_device.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_utils.h"

namespace vanyx::blemanagertest {
namespace {

class BleDeviceConnectRaceTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    manager().scan()->agent();
    settle();
  }
};

TEST_F(BleDeviceConnectRaceTest, OnlineUpdatesTimeOutsAndConnectFailuresEndEachRequestOnce) {
  auto model = cacheDevice("blerace000000001", "bleraceuuid00001", "", uint64_t{1} << 10);
  model->setDeviceType(1);
  model->setIsOnline(true);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("blerace000000001", true);
  auto device = VanyxSmartDevice::deviceWithDeviceId("blerace000000001");
  ASSERT_TRUE(device);
  auto kit = device->batchedDevice();
  ASSERT_TRUE(kit);
  for (int round = 0; round < 20; ++round) {
    auto successes = std::make_shared<std::atomic<int>>(0);
    auto failures = std::make_shared<std::atomic<int>>(0);
    auto offMain = std::make_shared<std::atomic<int>>(0);
    VanyxDeviceConnectParams params;
    params.connectType = 1;
    params.setConnectTimeoutMills(100);
    kit->connectDeviceWithParams(
        params,
        [successes, offMain] {
          if (!isMainThread()) ++*offMain;
          ++*successes;
        },
        [failures, offMain](const VanyxError&) {
          if (!isMainThread()) ++*offMain;
          ++*failures;
        });
    std::thread notifier([round] {
      if (round % 2) std::this_thread::yield();
      NotificationCenter::defaultCenter().post(std::string(kNotificationDeviceOnlineUpdate),
                                               Value{{"gwId", "blerace000000001"}});
    });
    // The manager's connect search fails on its own thread when the clock runs past its end.
    std::thread clockRunner([this] { clock.advanceSeconds(0.2); });
    notifier.join();
    clockRunner.join();
    settle();
    advance(41);
    EXPECT_EQ(successes->load() + failures->load(), 1) << round;
    EXPECT_EQ(offMain->load(), 0) << round;
  }
}

}  // namespace
}  // namespace vanyx::blemanagertest
