// The manager's listening, connect and pairing roads from several threads at once: the scanner's thread
// routing sessions while the app connects and pairs and pairing managers report results. Every pairing
// call is answered exactly once. Run under ThreadSanitizer.
#include "ble_manager_fixture.h"

#include <thread>

#include "ble/frame/scan/ble_adv_model.h"

namespace vanyx::blemanagertest {
namespace {

using BleManagerPairingThreadsTest = BleManagerTest;

class QuietPairingManager : public VanyxBLEActiveProtocol {};

TEST_F(BleManagerPairingThreadsTest, RoutingOnTheScannerThreadWhileTheAppConnectsAndPairs) {
  manager().scan()->agent();
  settle();
  constexpr int kRounds = 40;
  cacheDevice("threadlinked00001", "threadlinkeduuid1", "", 1u << 10);
  session("threadlinkeduuid1", VanyxBLEDeviceStateConnected);
  std::vector<VanyxBLEDevicePtr> pairable;
  for (int i = 0; i < 4; ++i) {
    auto device = VanyxBLEDeviceInfo::initWithUUID("threadpair" + std::to_string(i), "");
    auto advModel = std::make_shared<VanyxBLEAdvModel>();
    advModel->uuid = device->uuid();
    advModel->bleType = 5;
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.advModel = advModel;
      f.state = VanyxBLEDeviceStateKnown;
    });
    registry().addDeviceInfo(device);
    pairable.push_back(device);
  }
  std::atomic<int> calls{0};
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto connected = std::make_shared<std::atomic<int>>(0);
  QuietPairingManager quiet;
  std::vector<std::thread> threads;
  // The scanner's thread: unpaired devices routed and listed, reports to the app.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto device = VanyxBLEDeviceInfo::initWithUUID("threadscan" + std::to_string(i % 6), "");
      auto advModel = std::make_shared<VanyxBLEAdvModel>();
      advModel->uuid = device->uuid();
      advModel->productId = "pidtest1";
      device->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = advModel; });
      registry().addDeviceInfo(device);
      manager().routeScannedDevice(device, false);
    }
  });
  // The app: pairings that supersede each other, and connects of a connected device.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      ++calls;
      manager().activeBLEWithUUID(
          pairable[i % pairable.size()]->uuid(), kHomeId, "pidtest1",
          [answered](const std::shared_ptr<VanyxSmartDeviceModel>&) { ++*answered; }, [answered] { ++*answered; });
      manager().connectBLEWithUUID("threadlinkeduuid1", [connected] { ++*connected; }, [] {});
    }
  });
  // Pairing managers reporting results of whichever device the app pairs now.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto& device = pairable[(i + 1) % pairable.size()];
      if (i % 2 == 0) {
        manager().activeManagerActiveFailRes(quiet, device, Value{{"errorCode", "DEVICE_ALREADY_BIND"}}, std::nullopt);
      } else {
        manager().activeManagerDidActiveSuccess(quiet, device, Value(), VanyxError("com.ble.www", 101, "connect failure"));
      }
      manager().setValue(kHomeId, "homeId");
    }
  });
  for (auto& t : threads) t.join();
  // The last pairing still waits: a failure of its own device ends it.
  const std::string current = manager().current_active_devcie_uuid();
  for (const auto& device : pairable) {
    if (device->uuid() == current) {
      manager().activeManagerDidActiveSuccess(quiet, device, Value(), VanyxError("com.ble.www", 101, "connect failure"));
    }
  }
  testbed::drainMainQueue();
  EXPECT_EQ(answered->load(), calls.load());
  EXPECT_EQ(connected->load(), kRounds);
  EXPECT_FALSE(statusHandler().getUnActivedListInfo().empty());
  waitForCloud();
}

}  // namespace
}  // namespace vanyx::blemanagertest
