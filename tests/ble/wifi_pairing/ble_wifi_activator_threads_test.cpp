// The BLE Wi-Fi activator under threads: starts and stops from the test's thread and from background
// threads while the token poll's answers, the device's reports and the session's callbacks arrive, so that
// the ThreadSanitizer build sees every hand-over to the main queue. Each run ends with at most one result.
#include "ble_wifi_activator_fixture.h"

#include <thread>

#include "ble/report/config_package_notify_handler.h"

namespace vanyx::blewifitest {
namespace {

class BleWifiActivatorThreadsTest : public BleWifiActivatorTest {};

TEST_F(BleWifiActivatorThreadsTest, StopsAndStartsAgainstPollAnswersReportsAndSessionCallbacks) {
  auto peer = dualPeer("dualuuid0000000000t6");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    appDelegate->results.clear();
    activator().setBleWifiDelegate(appDelegate);
    auto call = start(peer.uuid);
    runFor(0.75 + 0.5 * round);
    // Reports and poll answers from background threads while a stop comes from another.
    std::thread reporter([&] {
      for (int i = 0; i < 20; ++i) {
        VanyxSDKNotification::vanyxsdk_postNotificationName(
            kNotificationBLENotificationErrorNetworkReport, Value{{"uuid", peer.uuid}, {"error", Value::binary({0})}});
        Notification poll;
        poll.name = std::string(kNotificationBLEPollDeviceStateUpdate);
        poll.userInfo = Value{{"token", "abcdefgh"}};
        NotificationCenter::defaultCenter().post(poll);
      }
    });
    std::thread stopper([&] { activator().stopDiscover(); });
    reporter.join();
    stopper.join();
    runFor(3);
    EXPECT_LE(appDelegate->taken().size(), 1u);
    EXPECT_LE(call.taken().size(), 1u);
  }
  // After the last stop nothing of any run reports.
  appDelegate->results.clear();
  runFor(6, 1.0);
  EXPECT_TRUE(appDelegate->taken().empty());
}

}  // namespace
}  // namespace vanyx::blewifitest
