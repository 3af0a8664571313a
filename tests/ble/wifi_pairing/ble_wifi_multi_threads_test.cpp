// Multi-device pairing and the batch helper under threads, for the ThreadSanitizer build: discoveries on a
// scanner thread, appends and removals from another, cloud answers arriving, and stops on the main queue.
// After the last stop nothing of any run reports.
#include <thread>

#include "ble_wifi_multi_fixture.h"
#include "ble/wifi_pairing/ble_wifi_multier.h"

namespace vanyx::blewifitest {
namespace {

// Counts both callbacks in one total and ignores their content, since the test only compares
// totals taken before and after a wait.
class CountingMultiDelegate : public VanyxSmartBLEWifiMultierDelegate {
 public:
  void bleWifiMuliterDidStartActive(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxBLEAdvModel>&) override { ++calls; }
  void bleWifiMuliterDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxSmartDeviceModel>&,
                                                   const std::optional<VanyxError>&) override {
    ++calls;
  }
  // Atomic, so increments and reads don't race whichever thread a callback arrives on.
  std::atomic<int> calls{0};
};

class BleWifiMultiThreadsTest : public BleWifiMultiTest {};

TEST_F(BleWifiMultiThreadsTest, DiscoveriesAppendsAndStopsOnSeveralThreads) {
  for (int i = 0; i < 12; ++i) beaconWiFi.authorise(beaconWiFiIdentity(i).macText(), beaconWiFiIdentity(i).uuid());
  auto multier = VanyxSmartBLEWifiMultier::create();
  auto delegate = std::make_shared<CountingMultiDelegate>();
  multier->setDelegate(delegate);
  cacheDevice("vdevthreadmaster0001", "threadmasteruuid");
  auto master = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vdevthreadmaster0001");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    multier->setConfig(wifiConfig(issuedRegisterString()));
    multier->startConfigWifi();
    // Both lambdas capture locals such as round by reference, so the threads must be joined before
    // the iteration ends.
    std::thread scanner([&] {
      for (int i = 0; i < 12; ++i) {
        auto id = beaconWiFiIdentity(i);
        // The MAC stays the same while the advertised random changes: in round 2 it starts with
        // 0x02 instead of 0x10.
        id.random[0] = static_cast<uint8_t>(round);
        helper().discoveryBWDevice(id.parsed());
      }
    });
    std::thread app([&] {
      VanyxSmartBLEMultiParams ordinary;
      ordinary.activeType = 2;
      VanyxSmartBLEMultiParams pre;
      pre.activeType = 1;
      for (int i = 0; i < 12; ++i) {
        auto adv = beaconWiFiIdentity(i).advModel();
        multier->appendDevice(adv, i % 3 == 0 ? ordinary : i % 3 == 1 ? pre : VanyxSmartBLEMultiParams());
        // Removes 0, 4 and 8, which are one ordinary, one pre and one default-parameter device.
        if (i % 4 == 0) multier->removeDevice(adv);
        // The master arrives mid-batch: seven devices have been appended by then and five are
        // still to come.
        if (i == 6) helper().startActTalvexWithMaster(master);
      }
    });
    NotificationCenter::defaultCenter().post(std::string(kVanyxBeaconWiFiErrorUploadNotification), nullptr,
                                             Value{{"uuid", "dc234e000001"}, {"stage", 2}, {"status", round + 1}});
    runFor(1.5, 0.25);
    // Queued before the joins, so the stop can overlap appends; the copied pointer keeps the
    // object alive until it runs.
    mainQueue()->async([multier] { multier->stopConfigWifi(); });
    scanner.join();
    app.join();
    runFor(2.5, 0.25);
  }
  multier->stopConfigWifi();
  settle();
  waitForCloud();
  // Baseline taken after queues and cloud answers have drained, so late but legitimate calls are
  // already counted.
  const int after = delegate->calls.load();
  // Outlasts the 120 s configured time-out, so a timer surviving the stop would raise the count.
  runFor(130, 5.0);
  EXPECT_EQ(delegate->calls.load(), after);
  EXPECT_FALSE(VanyxSDKConfig::sharedInstance().isMultiPairing());
}

}  // namespace
}  // namespace vanyx::blewifitest
