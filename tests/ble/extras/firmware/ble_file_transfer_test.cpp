// File transfer through the Security session against the simulated Security device's file side: the whole
// file with its progress, the resume from a stored prefix whose MD5 matches, the empty file and the fields that
// do not fit, the status refusals and the silence of each step (one failure each), the stop during the data
// (one failure, no later time-out) and file type 0 of the short form.
#include "ble/extras/firmware/file_transfer_util.h"
#include "ble_firmware_fixture.h"
#include "testbed/ble/file_transfer_target.h"

namespace vanyx::blefirmwaretest {
namespace {

using testbed::FileTransferTarget;

class BleFileTransferTest : public BleSecretFirmwareTest {
 protected:
  SecretLink readyFiles(FileTransferTarget::Switches switches = {}) {
    files->setSwitches(switches);
    auto link = ready();
    link.peer->setFileTransferTarget(files);
    return link;
  }
  void start(const SecretLink& link, const Bytes& file, uint32_t type = 3, const std::string& identifier = "fw-a1") {
    link.config->publishFileWithDeviceInfo(link.device, 7, identifier, 5, file, type,
                                           [this](float p) { progressSeen.push_back(p); }, outcomes.success("file"),
                                           outcomes.failure("file"));
  }
  std::string send(const SecretLink& link, const Bytes& file, uint32_t type = 3) {
    const size_t before = outcomes.lines().size();
    start(link, file, type);
    return nextOutcomeSince(before);
  }

  // Moves the clock in steps of 50 ms, the main queue drained, until the condition holds (at most `seconds`).
  bool advanceUntil(const std::function<bool()>& condition, double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
      testbed::drainMainQueue();
      if (condition()) return true;
      advance(0.05);
    }
    return condition();
  }

  std::shared_ptr<FileTransferTarget> files = std::make_shared<FileTransferTarget>();
  std::vector<float> progressSeen;
  EventRecorder fileEvents{std::string(kVanyxBLEFileTransferEventId)};
};

TEST_F(BleFileTransferTest, AFileArrivesWholeWithItsProgress) {
  auto link = readyFiles();
  const Bytes file = firmwareImage(1000, 4);
  EXPECT_EQ(send(link, file), "file ok");
  EXPECT_TRUE(files->faults().empty()) << files->faults().front();
  EXPECT_TRUE(files->endConfirmed());
  EXPECT_EQ(files->file(), file);
  EXPECT_EQ(files->fileType(), 3);
  EXPECT_EQ(files->identifier(), "fw-a1");
  EXPECT_EQ(files->packetIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  const std::vector<float> expected{20, 40, 60, 80, 100, 100};
  ASSERT_EQ(progressSeen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progressSeen[i], expected[i], 1e-3);
  settle();
  ASSERT_FALSE(fileEvents.attributes().empty());
  EXPECT_EQ(fileEvents.attributes().back().value("result", ""), "success");
  EXPECT_EQ(fileEvents.attributes().back().value("data_length", ""), "1000");
}

TEST_F(BleFileTransferTest, AStoredPrefixIsResumedOnlyWhenItsMd5Matches) {
  const Bytes file = firmwareImage(1000, 6);
  for (const bool wrongMd5 : {false, true}) {
    SCOPED_TRACE(wrongMd5 ? "md5 differs" : "md5 matches");
    FileTransferTarget::Switches s;
    s.wrongStoredMd5 = wrongMd5;
    files = std::make_shared<FileTransferTarget>();
    files->setStoredPrefix(Bytes(file.begin(), file.begin() + 480));
    auto link = readyFiles(s);
    EXPECT_EQ(send(link, file), "file ok");
    EXPECT_EQ(files->proposedOffset(), wrongMd5 ? 0u : 480u);
    ASSERT_FALSE(files->packetIndices().empty());
    EXPECT_EQ(files->packetIndices().front(), wrongMd5 ? 0u : 2u);
    EXPECT_EQ(files->file(), file);
    link.peer->dropConnection();
    settle();
    VanyxBLEStatusService::sharedInstance().resetForTesting();
  }
}

TEST_F(BleFileTransferTest, RefusalsBeforeAnyCommand) {
  auto link = readyFiles();
  const size_t before = outcomes.lines().size();
  start(link, {});
  ASSERT_EQ(nextOutcomeSince(before), "file 1501");
  link.config->publishFileWithDeviceInfo(link.device, 70000, "x", 1, firmwareImage(10), 0, nullptr,
                                         outcomes.success("file"), outcomes.failure("file"));
  EXPECT_EQ(nextOutcomeSince(before + 1), "file -1");
  link.config->publishFileWithDeviceInfo(link.device, 1, std::string(256, 'i'), 1, firmwareImage(10), 0, nullptr,
                                         outcomes.success("file"), outcomes.failure("file"));
  EXPECT_EQ(nextOutcomeSince(before + 2), "file -1");
  EXPECT_EQ(files->commands(0x0070), 0u);
}

TEST_F(BleFileTransferTest, EachStepFailsOnceOnAStatusOrASilence) {
  const Bytes file = firmwareImage(600, 8);
  for (uint16_t step : {0x0070, 0x0071, 0x0072, 0x0073}) {
    for (const bool silent : {false, true}) {
      if (step == 0x0071 && !silent) continue;  // the offset answer's status is not examined
      SCOPED_TRACE(testing::Message() << "step " << step << (silent ? " silent" : " status 1"));
      FileTransferTarget::Switches s;
      if (silent) s.silentAt.insert(step);
      else s.statusAt[step] = 0x01;
      files = std::make_shared<FileTransferTarget>();
      auto link = readyFiles(s);
      const size_t before = outcomes.lines().size();
      start(link, file);
      if (silent) advance(10.5);
      ASSERT_EQ(nextOutcomeSince(before), "file -1");
      advance(30);
      settle();
      EXPECT_EQ(outcomes.lines().size(), before + 1);
      EXPECT_EQ(VanyxBLEFileTransferUtil::sharedInstance().armedTimers(), 0u);
      link.peer->dropConnection();
      settle();
      VanyxBLEStatusService::sharedInstance().resetForTesting();
    }
  }
}

TEST_F(BleFileTransferTest, AStopDuringTheDataFailsOnceAndArmsNothing) {
  FileTransferTarget::Switches s;
  s.silentAt.insert(0x0072);
  auto link = readyFiles(s);
  const size_t before = outcomes.lines().size();
  start(link, firmwareImage(1000, 9));
  ASSERT_TRUE(advanceUntil([&] { return files->commands(0x0072) == 1; }, 2));
  link.config->stopFileTransfer(link.device);
  EXPECT_EQ(nextOutcomeSince(before), "file -1");
  advance(25);
  settle();
  EXPECT_EQ(outcomes.lines().size(), before + 1);
  EXPECT_EQ(files->endErrorCodes(), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(VanyxBLEFileTransferUtil::sharedInstance().armedTimers(), 0u);
}

TEST_F(BleFileTransferTest, TheShortFormSendsFileTypeZero) {
  auto link = readyFiles();
  const size_t before = outcomes.lines().size();
  link.config->publishFileWithDeviceInfo(link.device, 1, "id", 1, firmwareImage(100), nullptr, outcomes.success("file"),
                                         outcomes.failure("file"));
  EXPECT_EQ(nextOutcomeSince(before), "file ok");
  EXPECT_EQ(files->fileType(), 0);
}

}  // namespace
}  // namespace vanyx::blefirmwaretest
