// The mesh sub-device update task (vendor mesh, method 3; SIG mesh, method 4) on the scripted firmware kit,
// the test cloud's firmware world and TLS file server, and the manual clock: one 30 s preparation, the
// status and throttled progress reports the world receives, node matching by method, the version report
// before success, and one end per path; stop() in every phase calls nothing and leaves nothing running.
#include <gtest/gtest.h>

#include "ota/kit_task_fixture.h"
#include "ota/tasks/ota_task_mesh_sub.h"

namespace vanyx::otatest {
namespace {

constexpr uint64_t kVendorMesh = 6;
constexpr uint64_t kSigMesh = 12;
constexpr int64_t kMeshFirmwareType = 1;
constexpr const char* kMeshProgressApi = "vanyx.m.device.upgrade.progress.report";

class MeshSubTaskTest : public KitTaskTest {
 protected:
  void SetUp() override {
    KitTaskTest::SetUp();
    kit = registerFirmwareKit({kVendorMesh, kSigMesh});
    kit->expectedImage = image;
    cacheKitDevice("vmesh-1", kVendorMesh, "16");
    cacheKitDevice("sig-1", kSigMesh, "16");
    world.setFirmwares("vmesh-1", Value::array({files.record("fw.bin", kMeshFirmwareType)}));
    world.setFirmwares("sig-1", Value::array({files.record("fw.bin", kMeshFirmwareType)}));
  }
  std::shared_ptr<VanyxOTATaskMeshSub> meshTask(const std::string& devId, uint64_t method, uint64_t mode = 0) {
    return makeTask<VanyxOTATaskMeshSub>(devId, kMeshFirmwareType, mode, method);
  }
  int64_t worldStatus(const std::string& devId) {
    return world.firmware(devId, kMeshFirmwareType).value("upgradeStatus", int64_t{-1});
  }
  size_t progressReports() { return fixture.cloud().callsTo(kMeshProgressApi).size(); }
  std::vector<int64_t> reportedProgress() {
    std::vector<int64_t> out;
    for (const auto& call : fixture.cloud().callsTo(kMeshProgressApi)) out.push_back(call.postData.value("progress", -1));
    return out;
  }
  // Lets the cloud calls in flight land.
  static void settleCloud() {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
  }
};

TEST_F(MeshSubTaskTest, ProgressGoesToTheCloudOnlyInSteps) {
  kit->send = FirmwareKitScript::Send::Silent;
  auto task = meshTask("sig-1", VanyxFirmwareUpgradeMethodSIGMeshSub);
  start(task);
  ASSERT_TRUE(waitForSends(1));
  ASSERT_TRUE(testbed::waitUntil([&] { return worldStatus("sig-1") == 2; }));
  struct Row {
    int seconds;  // time that passes before the report
    int64_t progress;
    bool sent;
  };
  const std::vector<Row> rows = {
      {1, 0, false},  {1, 5, false},   {1, 9, false}, {1, 10, false}, {1, 15, false},  // each step below 10
      {1, 35, true},                                                                  // a step of 20
      {1, 40, false},                                                                 // 4, 1 s after
      {15, 41, true},                                                                 // 15 s without a value sent
      {1, 100, false},                                                                // done: not sent
  };
  std::vector<int64_t> expectSent, expectListener{0};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.progress);
    advance(std::chrono::seconds(row.seconds));
    postMeshProgress("16", row.progress);
    testbed::drainMainQueue();
    settleCloud();
    if (row.sent) expectSent.push_back(row.progress);
    expectListener.push_back(row.progress);
    EXPECT_EQ(reportedProgress(), expectSent);
  }
  EXPECT_EQ(listener->progress(), expectListener);
  EXPECT_EQ(world.progress("sig-1", kMeshFirmwareType), 41);
  kit->finishSilentSend(true);
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends()[0].success);
  // Recorded before the success: the version the cloud now holds.
  EXPECT_EQ(world.firmware("sig-1", kMeshFirmwareType).value("currentVersion", ""), files.record("fw.bin", kMeshFirmwareType)["version"].get<std::string>());
}

TEST_F(MeshSubTaskTest, NodesMatchAsNumbersForVendorMeshAndAsTextForSigMesh) {
  struct Row {
    const char* label;
    std::string devId;
    uint64_t method;
    std::string notified;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"vendor mesh, 16", "vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub, "16", true},
      {"vendor mesh, 16.0", "vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub, "16.0", true},
      {"vendor mesh, 17", "vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub, "17", false},
      {"vendor mesh, not a number", "vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub, "x16", false},
      {"SIG mesh, 16", "sig-1", VanyxFirmwareUpgradeMethodSIGMeshSub, "16", true},
      {"SIG mesh, 16.0", "sig-1", VanyxFirmwareUpgradeMethodSIGMeshSub, "16.0", false},
  };
  kit->send = FirmwareKitScript::Send::Silent;
  size_t sends = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto task = meshTask(row.devId, row.method);
    start(task);
    ASSERT_TRUE(waitForSends(++sends));
    const size_t before = listener->progress().size();
    postMeshProgress(row.notified, 42);
    testbed::drainMainQueue();
    EXPECT_EQ(listener->progress().size(), before + (row.matches ? 1 : 0));
    onMain([&] { task->stop(); });
  }
}

TEST_F(MeshSubTaskTest, APreparationWithoutAnswerEndsAfterThirtySecondsAndALateSuccessIsIgnored) {
  kit->prepare = FirmwareKitScript::Prepare::Hold;
  auto task = meshTask("vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub);
  start(task);
  advance(std::chrono::seconds(29));
  EXPECT_TRUE(listener->ends().empty());
  advance(std::chrono::seconds(1));
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].error);
  EXPECT_EQ(ends[0].error->code, 5006);
  EXPECT_EQ(ends[0].error->message, "link to device failed");
  kit->answerHeld(1, true);
  testbed::drainMainQueue();
  settleCloud();
  EXPECT_EQ(files.requestCount(), 0u);
  EXPECT_EQ(kit->prepares(), 1);
  EXPECT_EQ(listener->ends().size(), 1u);
}

TEST_F(MeshSubTaskTest, FailuresEndOnceWithTheirCode) {
  struct Row {
    const char* label;
    std::function<void()> script;
    uint64_t mode;
    int64_t code;
    std::string message;  // empty: not compared
    int64_t worldStatusAfter;
  };
  const std::vector<Row> rows = {
      {"another upgrade mode", [] {}, 1, 5099, "the firmware not support use this way", 1},
      {"no transfer hook", [this] { kit->implementsSend = false; }, 0, 5099, "not support mesh ota way", 1},
      {"Bluetooth off", [this] { kit->prepare = FirmwareKitScript::Prepare::BluetoothOff; }, 0, 5014,
       "bluetooth not open", 1},
      {"preparation refused", [this] { kit->succeedAt = 0; }, 0, 5006, "connect failure", 1},
      {"wrong file", [this] { files.setMode(testbed::FirmwareFiles::Mode::WrongBytes); }, 0, 5009, "", 1},
      {"failed transfer", [this] { kit->send = FirmwareKitScript::Send::Fail; }, 0, 5010, "kit transfer failed", 4},
      {"refused version report", [this] { world.failApi("vanyx.m.device.version.update"); }, 0, 5099, "", 2},
  };
  size_t ends = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    kit->implementsSend = true;
    kit->prepare = FirmwareKitScript::Prepare::SucceedAtAttempt;
    kit->succeedAt = 1;
    kit->send = FirmwareKitScript::Send::Succeed;
    files.setMode(testbed::FirmwareFiles::Mode::Normal);
    world.restoreApi("vanyx.m.device.version.update");
    world.setFirmwares("vmesh-1", Value::array({files.record("fw.bin", kMeshFirmwareType)}));
    row.script();
    auto task = meshTask("vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub, row.mode);
    start(task);
    ASSERT_TRUE(waitForEnds(++ends));
    settleCloud();
    auto all = listener->ends();
    ASSERT_EQ(all.size(), ends);
    ASSERT_TRUE(all.back().error);
    EXPECT_EQ(all.back().error->code, row.code);
    if (!row.message.empty()) {
      EXPECT_EQ(all.back().error->message, row.message);
    } else {
      EXPECT_FALSE(all.back().error->message.empty());
    }
    EXPECT_EQ(worldStatus("vmesh-1"), row.worldStatusAfter);
  }
}

TEST_F(MeshSubTaskTest, StopInEveryPhaseCallsNothingAndLeavesNothingRunning) {
  kit->prepare = FirmwareKitScript::Prepare::Hold;
  auto preparing = meshTask("vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub);
  start(preparing);
  onMain([&] { preparing->stop(); });
  advance(std::chrono::seconds(31));  // no time-out fires
  kit->answerHeld(1, true);
  testbed::drainMainQueue();
  EXPECT_EQ(files.requestCount(), 0u);

  kit->prepare = FirmwareKitScript::Prepare::SucceedAtAttempt;
  kit->send = FirmwareKitScript::Send::Silent;
  auto sending = meshTask("vmesh-1", VanyxFirmwareUpgradeMethodVendorMeshSub);
  start(sending);
  ASSERT_TRUE(waitForSends(1));
  settleCloud();
  onMain([&] { sending->stop(); });
  const size_t calls = world.calls().size();
  postMeshProgress("16", 50);
  kit->finishSilentSend(true);
  testbed::drainMainQueue();
  settleCloud();
  EXPECT_EQ(world.calls().size(), calls);  // neither progress nor version went to the cloud
  EXPECT_EQ(listener->calls(), 1u);        // the transfer's progress 0, nothing since
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kNotificationMeshUpgradeProgressInfo), 0u);
}

}  // namespace
}  // namespace vanyx::otatest
