// The host's scan request of the beacon manager against the radio's power: a startScan() made while
// Bluetooth is not yet on (the radio reports its first state a moment after set-up) or is off starts the
// scan when it comes on, until the host stops it; the simulated beacon waiting to be paired is then heard,
// and the manager's own check 2 s after power-on leaves that scan (and what it is assembling) alone.
#include <mutex>
#include <string>
#include <vector>

#include "beacon/beacon_operations_fixture.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/support/main_queue.h"

namespace vanyx::beacontest {
namespace {

constexpr const char* kWaitingMac = "0a0b0c0d0e0f";

class HeardDevices : public VanyxSmartBeaconManagerDelegate {
 public:
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& info) override {
    std::lock_guard lock(mutex_);
    macs_.push_back(info ? info->mac.value_or("?") : "?");
  }
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(macs_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> macs_;
};

class BeaconScanRequestTest : public BeaconOperationsTest {
 protected:
  BeaconScanRequestTest() : BeaconOperationsTest(true) {
    beacon->setDelegate(heard);
    // The fixture's own scan ends; Bluetooth goes off, as before the radio's first report.
    scanner->stopScanning();
    air->setPhoneState(BleManagerState::poweredOff);
    settle();
  }
  std::shared_ptr<HeardDevices> heard = std::make_shared<HeardDevices>();
};

TEST_F(BeaconScanRequestTest, AScanAskedBeforePowerOnStartsWhenBluetoothComesOnUntilTheHostStopsIt) {
  enum class Ask { start, startThenStop, nothing };
  struct Case {
    const char* name;
    Ask ask;
    bool scans;
  };
  const Case cases[] = {
      {"a start while off starts at power-on", Ask::start, true},
      {"a stop after the start withdraws it", Ask::startThenStop, false},
      {"with nothing asked (and no beacon in the cache) power-on starts nothing", Ask::nothing, false},
  };
  auto waiting = testbed::SimulatedV1Beacon::create(*air, {kWaitingMac, kSimV1KeyB, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ask != Ask::nothing) beacon->startScan();
    if (c.ask == Ask::startThenStop) beacon->stopScan();
    settle();
    EXPECT_FALSE(scanner->isScanning()) << "Bluetooth is off";
    air->setPhoneState(BleManagerState::poweredOn);
    run(2.5);  // past the manager's own check 2 s after power-on
    EXPECT_EQ(scanner->isScanning(), c.scans);
    for (int packet = 0; packet < 3; ++packet) {
      waiting->announcePacket(packet);
      run(0.3);
    }
    EXPECT_EQ(heard->take(), c.scans ? std::vector<std::string>{kWaitingMac} : std::vector<std::string>{});
    beacon->stopScan();
    air->setPhoneState(BleManagerState::poweredOff);
    settle();
  }
}

TEST_F(BeaconScanRequestTest, TheCheckAfterPowerOnDoesNotRestartTheScanTheHostAskedFor) {
  // A paired beacon in the cache: the manager's check 2 s after power-on would start scanning for it.
  auto paired = cachedV1("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
  paired->setDeviceType(kVanyxDeviceTypeBeacon);
  paired->setCapability(uint64_t{1} << 21);
  auto waiting = testbed::SimulatedV1Beacon::create(*air, {kWaitingMac, kSimV1KeyB, false});
  beacon->startScan();
  air->setPhoneState(BleManagerState::poweredOn);
  run(0.3);
  ASSERT_TRUE(scanner->isScanning());
  // Two of the three announcement packets before the check, the last one after it: a restarted scan would
  // have emptied the receiver's caches in between, and the announcement would never complete.
  waiting->announcePacket(0);
  run(0.3);
  waiting->announcePacket(1);
  run(2.0);  // past the check
  waiting->announcePacket(2);
  run(0.3);
  EXPECT_EQ(heard->take(), std::vector<std::string>{kWaitingMac});
}

}  // namespace
}  // namespace vanyx::beacontest
