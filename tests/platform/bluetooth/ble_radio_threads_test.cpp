// Each radio under concurrency: simulated devices act from their own threads (notifications, link drops,
// services changes) while the phone reads, scans and reconnects from threads of the app, and (over BlueZ) the
// D-Bus thread hands every event to the main queue. Run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "platform/bluetooth/ble_conformance_fixture.h"

namespace vanyx::bletest {
namespace {

// Counts what reached the owner without keeping lines (thousands of events).
class CountingDelegate : public BlePeripheralDelegate, public BleCentralManagerDelegate {
 public:
  std::atomic<int> values{0};
  std::atomic<int> reads{0};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                const Bytes&) override {
    ++values;
  }
  void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                              const Bytes&, const std::optional<VanyxError>&) override {
    ++reads;
  }
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override { ++connects; }
  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                   const std::optional<VanyxError>&) override {
    ++disconnects;
  }
};

class BleRadioThreadsTest : public BleConformanceTest {};

TEST_P(BleRadioThreadsTest, DevicesActingFromTheirOwnThreadsKeepTheAirConsistent) {
  constexpr int kDevices = 4;
  constexpr int kRounds = 200;
  auto counting = std::make_shared<CountingDelegate>();
  auto phone = radio->makeCentralManager(counting, mainQueue());
  std::vector<std::shared_ptr<SimulatedBlePeripheral>> sims;
  std::vector<std::shared_ptr<BlePeripheral>> handles;
  std::vector<std::shared_ptr<BleCharacteristic>> reads;
  for (int i = 0; i < kDevices; ++i) {
    sims.push_back(device("D" + std::to_string(i)));
    if (onBluez()) settle();  // the stand-in exports a new peripheral as it sees it on the air
    auto handle = phone->retrievePeripherals({bench.identifierOf(sims.back()->identifier())}).at(0);
    handle->setDelegate(counting);
    phone->connect(handle);
    settle();
    handle->discoverServices();
    settle();
    handle->discoverCharacteristics(handle->services().front());
    settle();
    handle->setNotifyValue(true, handle->services().front()->characteristic(kNotifyChar));
    reads.push_back(handle->services().front()->characteristic(kReadChar));
    handles.push_back(handle);
  }
  settle();
  ASSERT_EQ(counting->connects.load(), kDevices);

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        sims[i]->notify(kServiceFd50, kNotifyChar, {static_cast<uint8_t>(round)});
        if (round % 50 == 49) sims[i]->publish();  // an unchanged database: no services change
      }
      sims[i]->dropConnection();
    });
  }
  std::thread phoneSide([&] {
    while (!go) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kDevices; ++i) {
        handles[i]->readValue(reads[i]);
        (void)handles[i]->canSendWriteWithoutResponse();
        (void)handles[i]->state();
      }
    }
  });
  std::thread scanning([&] {
    while (!go) std::this_thread::yield();
    for (int round = 0; round < kRounds / 10; ++round) {
      phone->scanForPeripherals({kServiceFd50}, {.allowDuplicates = round % 2 == 0});
      (void)phone->retrievePeripherals({handles[round % kDevices]->identifier()});
      (void)phone->isScanning();
      phone->stopScan();
    }
  });
  go = true;
  for (auto& t : threads) t.join();
  phoneSide.join();
  scanning.join();
  settle();

  EXPECT_EQ(counting->disconnects.load(), kDevices);
  // Every read was answered once: with the value before its device left, with an error after.
  EXPECT_EQ(counting->reads.load(), kDevices * kRounds);
  EXPECT_LE(counting->values.load(), kDevices * kRounds);
  for (auto& sim : sims) EXPECT_EQ(sim->device().linkCount(), 0u);

  // Reconnecting from several threads at once gives one link per device.
  std::vector<std::thread> reconnects;
  for (int t = 0; t < 3; ++t) {
    reconnects.emplace_back([&] {
      for (auto& handle : handles) phone->connect(handle);
    });
  }
  for (auto& t : reconnects) t.join();
  settle();
  for (auto& sim : sims) EXPECT_EQ(sim->device().linkCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(VirtualRadio, BleRadioThreadsTest, ::testing::Values(testbed::RadioKind::virtualRadio), radioName);
INSTANTIATE_TEST_SUITE_P(BlueZ, BleRadioThreadsTest, ::testing::Values(testbed::RadioKind::bluez), radioName);

}  // namespace
}  // namespace vanyx::bletest
