// A version 1 device back in hearing after a long silence, on the road the beacon manager wires: the answer
// a command waits for is taken past the jump that holds other frames, and a restart near the top of the
// device's counter costs none of its reports.
#include <atomic>

#include "beacon/beacon_operations_fixture.h"
#include "beacon/command/b_adversting_frame.h"

namespace vanyx::beacontest {
namespace {

using testbed::SimulatedV1Beacon;
constexpr uint32_t kCounterSize = uint32_t{1} << 24;

struct HeardReports : VanyxBAdverstingReceiverProtocol {
  void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) override { ++reports; }
  std::atomic<int> reports{0};
};

class BeaconV1JumpTest : public BeaconOperationsTest {
 protected:
  BeaconV1JumpTest() : BeaconOperationsTest(true) {
    cachedV1("v1dev", kSimV1Mac, kSimV1Key);
    beaconDevice = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  }
  // A clean stop of the beacon manager (its kept windows written), then a new one on the same data folder.
  void restartManager() {
    settle();
    receiver->flushKeptWindows();
    manager->flushKeptWindows();
    scanner->stopScanning();
    settle();
    receiver.reset();
    manager.reset();
    scanner.reset();
    config.reset();
    beacon.reset();
    startSharedManager();
  }
  bool ping() {
    Outcomes pinged;
    manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, pinged));
    run(6.0);
    return pinged.count() == 1 && pinged.first().success;
  }
  void report(uint8_t value) {
    beaconDevice->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x01, value});
    run(0.3);
  }

  std::shared_ptr<SimulatedV1Beacon> beaconDevice;
};

TEST_F(BeaconV1JumpTest, TheFirstPingAfterAJumpSucceedsAlsoAfterARestart) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "with a restart" : "without a restart");
    ASSERT_TRUE(ping());
    beaconDevice->countUnheard(1'025);
    if (restart) restartManager();
    EXPECT_TRUE(ping()) << "the device's answer, 1,026 serials on";
    // It moved nothing until confirmed: the device's next report confirms it and is heard.
    auto heard = std::make_shared<HeardReports>();
    receiver->addDelegate(heard);
    report(1);
    EXPECT_EQ(heard->reports.load(), 1);
    receiver->removeDelegate(heard.get());
  }
}

TEST_F(BeaconV1JumpTest, ARestartNearTheTopOfTheCounterAndALongSilenceCostNoReport) {
  // The window opens near the top of the counter and follows the device across its wrap.
  beaconDevice->countUnheard(kCounterSize - 140);
  for (uint8_t value = 0; value < 3; ++value) report(value);
  beaconDevice->countUnheard(100);
  for (uint8_t value = 3; value < 5; ++value) report(value);
  restartManager();
  beaconDevice->countUnheard(10'001);
  auto heard = std::make_shared<HeardReports>();
  receiver->addDelegate(heard);
  for (uint8_t value = 0; value < 30; ++value) report(static_cast<uint8_t>(10 + value));
  EXPECT_EQ(heard->reports.load(), 30);
}

}  // namespace
}  // namespace vanyx::beacontest
