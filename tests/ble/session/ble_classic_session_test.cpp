// The Classic sessions against a simulated Classic device: the connect of a bound device (device information
// of both lengths, the session key by key mixing, the pair command the device checks, the DP query), DP
// publish and the device's reports with their acknowledgements, the forced delete, and the dual-mode command
// matched by its command byte.
#include <algorithm>

#include "ble/frame/ble_device_error.h"
#include "ble/session/classic_dual_mode_new_config.h"
#include "ble/manager/ble_analytics_events.h"
#include "ble_older_generation_fixture.h"
#include "foundation/hex.h"

namespace vanyx::bleoldertest {
namespace {

using ClassicLink = OlderLink<ClassicBleDevice>;

TEST_F(BleOlderGenerationTest, ClassicBoundDeviceConnectsWithEitherDeviceInformationLength) {
  // The registry singleton is reset on each pass, but outcomes and the cloud's reports pile up
  // over the whole test. That is why both counts are taken just before the connect and the checks
  // are relative to them.
  for (const bool longReply : {false, true}) {
    SCOPED_TRACE(longReply ? "43 bytes" : "11 bytes");
    bleanalyticstest::AnalyticsEvents connectRecords{"c29bb3a9fe300fcc9dee70068309a5c5"};
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto keys = classicKeys();
    keys.longReply = longReply;
    auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, keys);
    ASSERT_TRUE(std::dynamic_pointer_cast<VanyxBLEClassicNewConfig>(link.config));
    link.peer->setDpState(kOlderReportKlv);
    const size_t reportsBefore = cloud->timedReports().size();
    const size_t before = outcomes.lines().size();
    connect(link);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "connect ok");
    EXPECT_TRUE(link.peer->pairMatched());
    // The session and the simulated device each hold their own session key. Equal hex shows that
    // both ends arrived at the same one.
    EXPECT_EQ(link.codec()->sessionKeyHex(), vanyxsdk_hexString(link.peer->sessionKey()));
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    // The connection record is posted under the session's kind (and emptied for the next connect).
    const auto records = connectRecords.taken();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().value("type", ""), "ble_connect_ble");
    EXPECT_EQ(records.back().value("result", ""), "success");
    // Bound: all DPs are asked for (type 4, no ids); the device's answer is a report that is not acknowledged.
    EXPECT_TRUE(pacedUntil([&] { return cloud->timedReports().size() == reportsBefore + 1; }));
    ASSERT_EQ(link.peer->commandsOfType(4).size(), 1u);
    EXPECT_TRUE(link.peer->commandsOfType(4)[0].payload.empty());
    EXPECT_EQ(cloud->timedReports().back().dps, (Value{{"1", true}}));
    // Type 3 is the acknowledgement of a plain report. This is checked only after the cloud has
    // the report, so the session has already handled it by then.
    EXPECT_TRUE(link.peer->commandsOfType(3).empty());
    EXPECT_EQ(link.peer->rejectedFrames(), 0u);
  }
}

TEST_F(BleOlderGenerationTest, ClassicReportReInjectedOnTheLinkIsDropped) {
  auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  expectAReInjectedReportDropped(link);
}

TEST_F(BleOlderGenerationTest, ClassicDpPublishAndReportsRoundTripWithTheirAcknowledgements) {
  auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  connect(link);
  // Nothing set a DP state on this device, and the exact report counts below rely on the connect
  // itself adding no report.
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");

  link.config->publishDpsWithDeviceInfo(link.device, Value{{"2", 300}}, outcomes.success("publish"),
                                        outcomes.failure("publish"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "publish ok");
  const auto commands = link.peer->commandsOfType(2);
  ASSERT_EQ(commands.size(), 1u);
  // 300 is 0x012C, so the value travels as four big-endian bytes, 00 00 01 2C, behind the length
  // byte 04.
  EXPECT_EQ(commands[0].payload, (Bytes{0x02, 0x02, 0x04, 0x00, 0x00, 0x01, 0x2C}));

  link.peer->sendReport(kOlderReportKlv);
  // The acknowledgement is what the test waits for. The report must have reached the cloud by
  // then, as its count is asserted without a further wait.
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(3).size() == 1; }));
  EXPECT_EQ(link.peer->commandsOfType(3)[0].payload, (Bytes{0x01, 0x03, 0x00}));
  ASSERT_EQ(cloud->timedReports().size(), 1u);
  EXPECT_EQ(cloud->timedReports()[0].dps, (Value{{"1", true}}));
  EXPECT_EQ(cloud->timedReports()[0].dpsTime, "");

  // A timed report takes the same DP bytes, here the value 7, but is acknowledged with type 10
  // instead of 3. Its time reaches the cloud as a decimal string, where the plain report above
  // left dpsTime empty.
  link.peer->sendTimedReport(1700000123, Bytes{0x02, 0x02, 0x04, 0x00, 0x00, 0x00, 0x07});
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(10).size() == 1; }));
  EXPECT_EQ(link.peer->commandsOfType(10)[0].payload, (Bytes{0x85, 0x00}));
  ASSERT_EQ(cloud->timedReports().size(), 2u);
  EXPECT_EQ(cloud->timedReports()[1].dps, (Value{{"2", 7}}));
  EXPECT_EQ(cloud->timedReports()[1].dpsTime, "1700000123");
  EXPECT_EQ(link.peer->rejectedFrames(), 0u);
}

TEST_F(BleOlderGenerationTest, ClassicForcedDeleteUnbindsThenWritesTheDeleteFrame) {
  auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  auto classic = std::dynamic_pointer_cast<VanyxBLEClassicNewConfig>(link.config);
  ASSERT_TRUE(classic);
  // No connect comes first: the forced delete has to bring up the link itself before it can write
  // its frame.
  classic->forceDeleteWithDeviceInfo(link.device, outcomes.success("delete"), outcomes.failure("delete"));
  ASSERT_TRUE(outcomeCountWithin(1, 5));
  EXPECT_EQ(outcomes.lines()[0], "delete ok");
  EXPECT_EQ(cloud->unbinds(), 1);
  EXPECT_TRUE(pacedUntil([&] { return link.peer->deleteCommands() == 1; }));
  // The link closes once the frame is written.
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));

  // The cloud's own error code reaches the caller unchanged. The delete count stays at 1 because
  // the unbind comes before the frame, so a refused unbind writes nothing to the device.
  cloud->setUnbindError(VanyxError("cloud", 7001, "unbind refused"));
  classic->forceDeleteWithDeviceInfo(link.device, outcomes.success("refused"), outcomes.failure("refused"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "refused 7001");
  EXPECT_EQ(link.peer->deleteCommands(), 1u);

  // The cloud error is cleared first, so that the refused link is the only thing left that can
  // fail. The wait below has a wider limit than the others because the delete must first give up
  // on connecting.
  cloud->setUnbindError(std::nullopt);
  link.peer->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::refuse);
  classic->forceDeleteWithDeviceInfo(link.device, outcomes.success("no link"), outcomes.failure("no link"));
  ASSERT_TRUE(outcomeCountWithin(3, 70));
  EXPECT_EQ(outcomes.lines()[2], "no link 101");

  // A delegate without the unbind, and a device the registry does not know.
  auto withoutUnbind = std::make_shared<testbed::TestCloudWorkDelegate>();
  classic->setHandlerDelegate(withoutUnbind);
  classic->forceDeleteWithDeviceInfo(link.device, outcomes.success("no unbind"), outcomes.failure("no unbind"));
  // The device is removed between the two calls, and the first still ends with 124. The second
  // ends with 122 although its delegate also lacks the unbind, so an unknown device is decided
  // before the delegate is looked at.
  VanyxBLEStatusService::sharedInstance().removeDevcieInfo(link.device);
  classic->forceDeleteWithDeviceInfo(link.device, outcomes.success("unknown"), outcomes.failure("unknown"));
  ASSERT_TRUE(outcomeCount(5));
  EXPECT_EQ(outcomes.lines()[3], "no unbind 124");
  EXPECT_EQ(outcomes.lines()[4], "unknown 122");
}

TEST_F(BleOlderGenerationTest, ClassicDualModeCommandsAreAnsweredByTheirCommandByte) {
  auto link = open(VanyxBLETypeClassicDualMode, kBlePropertyWriteWithoutResponse, [](VanyxBLEDeviceFields&) {});
  auto dual = std::dynamic_pointer_cast<VanyxBLEClassicDualModeNewConfig>(link.config);
  ASSERT_TRUE(dual);
  std::mutex mutex;
  std::vector<std::string> answers;
  auto record = [&](const std::string& name) {
    // The name is captured by value because the argument is a temporary that is gone when the
    // callback runs. The mutex and the list are captured by reference and guarded, since answers
    // arrive on more than one queue.
    return [&, name](const Bytes& data) {
      std::lock_guard lock(mutex);
      answers.push_back(name + " " + vanyxsdk_hexString(data));
    };
  };
  // The command byte is the fourth, E0, followed by a two-byte length of 0. The last byte is the
  // sum of those before it modulo 256: 55 + AA + E0 = 1DF, which leaves DF.
  const Bytes e0{0x55, 0xAA, 0x00, 0xE0, 0x00, 0x00, 0xDF};
  // Two commands with the same command byte wait at once, so an E0 answer has to choose between
  // them. The third frame is too short to hold a command byte and can be matched only by a frame
  // that is short as well.
  dual->publishCommandWithDeviceInfo(link.device, 0, e0, record("first"), nullptr);
  dual->publishCommandWithDeviceInfo(link.device, 0, e0, record("second"), nullptr);
  dual->publishCommandWithDeviceInfo(link.device, 0, Bytes{0x55, 0xAA}, record("short"), nullptr);
  EXPECT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() >= 1; }));
  // The frames go out unchanged.
  EXPECT_EQ(link.peer->frameWrites()[0], e0);
  // Answers: one with command byte E1 (nobody waits), one with E0 (the older command), one short frame.
  link.peer->notifyFrame(Bytes{0x55, 0xAA, 0x00, 0xE1, 0x00, 0x00, 0xE0});
  link.peer->notifyFrame(Bytes{0x55, 0xAA, 0x00, 0xE0, 0x00, 0x01, 0x00, 0xE0});
  settle();
  // This frame skips the radio and goes straight into the session's handler for notified data.
  dual->didPackagedNotifyData(Bytes{0x55, 0xAA});
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return answers.size() >= 2;
  }));
  std::lock_guard lock(mutex);
  // The notified frame and the one handed over directly come on different queues: their order is open.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"first 55aa00e0000100e0", "short 55aa"}));
  // The E0 answer used up one of the two waiting commands and the E1 frame used up none, so
  // "second" is still queued.
  EXPECT_EQ(dual->queuedTokenCount(0xE0), 1u);
}

}  // namespace
}  // namespace vanyx::bleoldertest

namespace vanyx::bleoldertest {
namespace {

TEST_F(BleOlderGenerationTest, PairAnswersOtherThan00FailTheConnectOfEitherGeneration) {
  auto classicKeysOfOther = classicKeys();
  // The simulated device gets a uuid other than the fixture's, so the pair command does not match
  // what it expects and it answers with a refusal.
  classicKeysOfOther.uuid = "another0uuid00000001";
  auto classic = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeysOfOther);
  connect(classic, "classic");
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "classic 105");
  EXPECT_FALSE(classic.peer->pairMatched());
  // The failed connect must not leave the device registered as connected.
  EXPECT_EQ(registryState(), 999u);

  auto plusKeysOfOther = plusKeys();
  plusKeysOfOther.uuid = "another0uuid00000001";
  auto plus = make<PlusBleDevice>(VanyxBLETypePlus, plusKeysOfOther);
  connect(plus, "plus");
  // Outcomes run on from the Classic half, so the Plus result is the second line.
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "plus 105");
  EXPECT_FALSE(plus.peer->pairMatched());
  // No frame was rejected, so the 105 comes from the pair answer and not from a frame the device
  // could not read.
  EXPECT_EQ(plus.peer->rejectedFrames(), 0u);
}

}  // namespace
}  // namespace vanyx::bleoldertest
