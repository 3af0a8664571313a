// The BLE update task on the scripted firmware kit, the test cloud's TLS file server and the manual clock:
// the preparation loop (12 attempts 5 s apart, the first success wins, Bluetooth off is final), the checked
// download, the transfer of exactly the served file, the progress of the task's own device, the refusals,
// and one end per path; stop() in every phase calls nothing and leaves nothing running.
#include <gtest/gtest.h>

#include "ota/kit_task_fixture.h"
#include "ota/tasks/ota_task_ble.h"

namespace vanyx::otatest {
namespace {

constexpr uint64_t kBle = 1;
constexpr uint64_t kBeacon = 13;

class BleTaskTest : public KitTaskTest {
 protected:
  void SetUp() override {
    KitTaskTest::SetUp();
    kit = registerFirmwareKit({kBle});
    kit->expectedImage = image;
    cacheKitDevice("ble-1", kBle);
  }
};

TEST_F(BleTaskTest, AConnectedDeviceIsPreparedOnceAndGetsExactlyTheServedFile) {
  auto task = makeTask<VanyxOTATaskBLE>("ble-1");
  start(task);
  ASSERT_TRUE(waitForEnds(1));
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].success) << (ends[0].error ? ends[0].error->message : "");
  EXPECT_EQ(kit->prepares(), 1);
  ASSERT_EQ(kit->sends(), 1u);
  EXPECT_EQ(kit->wrongImages, 0);
  EXPECT_EQ(files.requestCount(), 1u);
  EXPECT_EQ(listener->progress(), std::vector<int64_t>{0});
  EXPECT_EQ(task->status()->upgradeStatus, 2u);
  // The pending retry step is gone with the end: time passing asks the kit nothing more.
  advance(std::chrono::seconds(60));
  EXPECT_EQ(kit->prepares(), 1);
  EXPECT_EQ(listener->ends().size(), 1u);
}

TEST_F(BleTaskTest, TwelveFailedPreparationsEndWithLinkFailAtSixtySeconds) {
  kit->succeedAt = 0;
  auto task = makeTask<VanyxOTATaskBLE>("ble-1");
  start(task);
  testbed::drainMainQueue();
  EXPECT_EQ(kit->prepares(), 1);
  for (int attempt = 2; attempt <= 12; ++attempt) {
    advance(std::chrono::seconds(5));
    EXPECT_EQ(kit->prepares(), attempt);
  }
  EXPECT_TRUE(listener->ends().empty());  // 55 s: the twelfth attempt has just begun
  advance(std::chrono::seconds(5));
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].error);
  EXPECT_EQ(ends[0].error->code, 5006);
  EXPECT_EQ(ends[0].error->message, "device link fail");
  EXPECT_EQ(kit->prepares(), 12);
  EXPECT_EQ(files.requestCount(), 0u);
  advance(std::chrono::seconds(30));
  EXPECT_EQ(kit->prepares(), 12);
}

TEST_F(BleTaskTest, BluetoothOffEndsAtOnceAndStopsFurtherAttempts) {
  kit->prepare = FirmwareKitScript::Prepare::BluetoothOff;
  auto task = makeTask<VanyxOTATaskBLE>("ble-1");
  start(task);
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].error);
  EXPECT_EQ(ends[0].error->code, 5014);
  advance(std::chrono::seconds(60));
  EXPECT_EQ(kit->prepares(), 1);
  EXPECT_EQ(listener->ends().size(), 1u);
}

TEST_F(BleTaskTest, ALateSuccessAfterTheThirdAttemptBeganStartsOneDownload) {
  kit->prepare = FirmwareKitScript::Prepare::Hold;
  auto task = makeTask<VanyxOTATaskBLE>("ble-1");
  start(task);
  advance(std::chrono::seconds(10));
  ASSERT_EQ(kit->prepares(), 3);
  kit->answerHeld(1, true);  // the first attempt's slow success
  kit->answerHeld(3, true);  // and another one after it
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends()[0].success);
  EXPECT_EQ(files.requestCount(), 1u);
  EXPECT_EQ(kit->sends(), 1u);
  kit->answerHeld(2, true);
  advance(std::chrono::seconds(60));
  EXPECT_EQ(kit->prepares(), 3);
  EXPECT_EQ(kit->sends(), 1u);
  EXPECT_EQ(listener->ends().size(), 1u);
}

TEST_F(BleTaskTest, OnlyTheOwnDevicesProgressIsPassedOnAsReported) {
  kit->send = FirmwareKitScript::Send::Silent;
  auto task = makeTask<VanyxOTATaskBLE>("ble-1");
  start(task);
  ASSERT_TRUE(waitForSends(1));
  postBleProgress("ble-2", 50);
  postMeshProgress("ble-1", 55);  // the other kit's form
  postBleProgress("ble-1", 60);
  postBleProgress("ble-1", 40);   // falling values are passed on too
  testbed::drainMainQueue();
  EXPECT_EQ(listener->progress(), (std::vector<int64_t>{0, 60, 40}));
  EXPECT_EQ(task->status()->progress, 40);
  EXPECT_EQ(task->event()->progress, 40);
  kit->finishSilentSend(true);
  ASSERT_TRUE(waitForEnds(1));
  postBleProgress("ble-1", 70);  // after the end
  testbed::drainMainQueue();
  EXPECT_EQ(listener->progress().size(), 3u);
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kNotificationBLEUpgradeProgressInfo), 0u);
}

TEST_F(BleTaskTest, RefusalsEndOnceWithTheirCode) {
  struct Row {
    const char* label;
    std::string devId;
    uint64_t mode;
    bool prepareHook;
    bool sendHook;
    int64_t code;
    const char* message;
  };
  cacheKitDevice("beacon-1", kBeacon);  // no kit takes beacons: they update through their gateway
  const std::vector<Row> rows = {
      {"firmware of another upgrade mode", "ble-1", 1, true, true, 5099, "the firmware not support use this way"},
      {"kit without the transfer hook", "ble-1", 0, true, false, 5099, "not support ble ota way"},
      {"kit without the preparation hook", "ble-1", 0, false, true, 5099, "not support ble ota way"},
      {"beacon device the phone reaches", "beacon-1", 0, true, true, 5099, "not support ble ota way"},
      {"device not cached", "nowhere", 0, true, true, 5099, "not support ble ota way"},
  };
  size_t ends = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    kit->implementsPrepare = row.prepareHook;
    kit->implementsSend = row.sendHook;
    auto task = makeTask<VanyxOTATaskBLE>(row.devId, 1, row.mode);
    start(task);
    auto all = listener->ends();
    ASSERT_EQ(all.size(), ++ends);
    ASSERT_TRUE(all.back().error);
    EXPECT_EQ(all.back().error->code, row.code);
    EXPECT_EQ(all.back().error->message, row.message);
  }
  EXPECT_EQ(kit->prepares(), 0);
}

TEST_F(BleTaskTest, AWrongFileOrAFailedTransferEndsWithItsError) {
  files.setMode(testbed::FirmwareFiles::Mode::WrongBytes);
  auto wrong = makeTask<VanyxOTATaskBLE>("ble-1");
  start(wrong);
  ASSERT_TRUE(waitForEnds(1));
  ASSERT_TRUE(listener->ends()[0].error);
  EXPECT_EQ(listener->ends()[0].error->code, 5009);
  EXPECT_EQ(kit->sends(), 0u);  // nothing goes to the device

  files.setMode(testbed::FirmwareFiles::Mode::Normal);
  kit->send = FirmwareKitScript::Send::Fail;
  auto failing = makeTask<VanyxOTATaskBLE>("ble-1");
  start(failing);
  ASSERT_TRUE(waitForEnds(2));
  auto end = listener->ends()[1];
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->code, 5010);
  EXPECT_EQ(end.error->message, "kit transfer failed");
  EXPECT_EQ(listener->ends().size(), 2u);
}

TEST_F(BleTaskTest, StopInEveryPhaseCallsNothingAndLeavesNothingRunning) {
  // Preparing: answers held, retries pending.
  kit->prepare = FirmwareKitScript::Prepare::Hold;
  auto preparing = makeTask<VanyxOTATaskBLE>("ble-1");
  start(preparing);
  onMain([&] { preparing->stop(); });
  kit->answerHeld(1, true);
  advance(std::chrono::seconds(60));
  EXPECT_EQ(kit->prepares(), 1);
  EXPECT_EQ(files.requestCount(), 0u);

  // Downloading: the file server holds the answer.
  kit->prepare = FirmwareKitScript::Prepare::SucceedAtAttempt;
  files.setMode(testbed::FirmwareFiles::Mode::Slow);
  auto downloading = makeTask<VanyxOTATaskBLE>("ble-1");
  start(downloading);
  ASSERT_TRUE(testbed::waitUntil([&] { return files.requestCount() == 1; }));
  onMain([&] { downloading->stop(); });
  EXPECT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
  files.releaseSlow();

  // Transferring: the kit holds the transfer's answer.
  files.setMode(testbed::FirmwareFiles::Mode::Normal);
  kit->send = FirmwareKitScript::Send::Silent;
  auto sending = makeTask<VanyxOTATaskBLE>("ble-1");
  start(sending);
  ASSERT_TRUE(waitForSends(1));
  onMain([&] { sending->stop(); });
  postBleProgress("ble-1", 30);
  kit->finishSilentSend(true);
  advance(std::chrono::seconds(60));

  EXPECT_EQ(listener->calls(), 1u);  // the progress 0 the transfer's start reported, and nothing since
  EXPECT_EQ(kit->sends(), 1u);
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kNotificationBLEUpgradeProgressInfo), 0u);
}

}  // namespace
}  // namespace vanyx::otatest
