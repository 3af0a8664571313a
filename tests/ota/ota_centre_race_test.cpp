// The update centre called from several threads at once while executors run: starts, cancels, status
// queries, warning answers, registry reads and the boot flags, with logouts in between. Under
// ThreadSanitizer this shows that everything the centre shares is guarded or kept on the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "ota/kit_task_fixture.h"
#include "ota/ota_center.h"
#include "ota/ota_excutor.h"
#include "sdk/user_notifications.h"

namespace vanyx::otatest {
namespace {

class OtaCentreRaceTest : public KitTaskTest {
 protected:
  void SetUp() override {
    KitTaskTest::SetUp();
    VanyxOTACenter::sharedInstance().resetForTesting();
    kit = registerFirmwareKit({1});
    kit->send = FirmwareKitScript::Send::Silent;
    for (int i = 0; i < 4; ++i) cacheKitDevice("race-" + std::to_string(i), 1);
  }
  void TearDown() override {
    VanyxOTACenter::sharedInstance().resetForTesting();
    testbed::drainMainQueue();
    KitTaskTest::TearDown();
  }
};

TEST_F(OtaCentreRaceTest, OperationsFromManyThreadsKeepOneExecutorPerDevice) {
  auto& centre = VanyxOTACenter::sharedInstance();
  Value record = files.record("fw.bin", 1);
  // Shared with the callbacks: an answer may still come after the test's last wait.
  auto answers = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string devId = "race-" + std::to_string((t + i) % 4);
        switch (i % 6) {
          case 0:
            centre.startFirmwareUpdate(devId, {VanyxSmartFirmwareUpgradeModel::modelWithJSON(record)});
            break;
          case 1:
            centre.getFirmwareUpdatingStatus(
                devId, [answers](const VanyxSmartFirmwareUpgradeStatusModel&) { ++*answers; },
                [answers](const VanyxError&) { ++*answers; });
            break;
          case 2:
            centre.confirmWarningUpgradeTask(devId, i % 4 == 0);
            break;
          case 3:
            centre.updateBootOTAWithDevid(devId, i % 2 == 0);
            (void)centre.bootOTAStatusWithDeviceId(devId);
            break;
          case 4:
            (void)centre.getExcutor(devId);
            (void)centre.currentHasBleOrMeshSubTaskBeyondDevId(devId);
            (void)centre.excutors().size();
            break;
          default:
            if (t == 0 && i % 12 == 5) VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  testbed::drainMainQueue();
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
  testbed::drainMainQueue();
  auto excutors = centre.excutors();
  std::set<std::string> ids;
  for (const auto& e : excutors) EXPECT_TRUE(ids.insert(e->devId()).second) << e->devId();
  // At most one of them holds the BLE transfer slot.
  size_t holders = 0;
  for (const auto& e : excutors) holders += e->holdsLocalTransferSlot() ? 1 : 0;
  EXPECT_LE(holders, 1u);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
  testbed::drainMainQueue();
  EXPECT_TRUE(centre.excutors().empty());
  EXPECT_GT(answers->load(), 0);
}

}  // namespace
}  // namespace vanyx::otatest
