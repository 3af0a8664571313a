// Sending long application data to a Security device through acknowledged sub-packages (app and IoT
// transparent data, Wi-Fi transport data, the DP publish over the transport channel, the packet service),
// the capability query, the reset with a key and the forced delete, each against the simulated device.
#include "ble/frame/acked_transfer.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/packet_service.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble_secret_transfer_support.h"

namespace vanyx::blesecrettest {
namespace {

// Drives the senders of a connected Security session and checks each one from three sides: the
// outcome lines its handlers record, the commands the simulated device received, and whether the
// link survived. The connect itself records the first outcome line, so the first send of a test
// that connects once shows up as line two. Handlers report through the main queue and time-outs
// follow the manual clock, so a test has to drain the one and advance the other before it may
// conclude that nothing happened. Several tests script the device's answers before sending, since
// the script is consumed one sub-package at a time.
class BleSecretTransportTest : public BleSecretSessionTest {
 protected:
  // The restart limit and the manager hooks are set through free functions, not on an object of
  // the fixture, so they are put back here to keep one test's settings from reaching the next.
  ~BleSecretTransportTest() override {
    vanyxBLESetAckedTransferRestartLimit(kVanyxBLEDefaultAckedRestartLimit);
    vanyxInstallSmartBLEManagerHooks({});
  }
  // Counts the outcomes from where they stand, because the looping tests call this several times
  // on one recorder. It uses EXPECT and not ASSERT, since a function that returns a value cannot
  // contain gtest's fatal assertions; a failed connect is therefore noted and the test goes on.
  SecretLink connected(SecurityDeviceProfile profile = transferProfile(), int64_t bleType = VanyxBLETypeSecurity) {
    auto link = make(profile, bleType);
    link.config->setHandlerDelegate(cloudKeys);
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.last(), "connect ok");
    // The DP state query that follows the connect is answered before anything else is sent.
    for (int i = 0; i < 20; ++i) advance(0.01);
    testbed::drainMainQueue();
    return link;
  }
  // Byte i is i * 7 + 1 modulo 256, so the data starts 01 08 0F. As 7 is odd, no value repeats
  // within 256 bytes, and a lost, doubled or swapped piece shows when the device's joined payload
  // is compared.
  static Bytes payloadOf(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    return data;
  }
  // Needs at least one recorded line, as back() on an empty vector is undefined; after connected()
  // the connect line is there.
  std::string last() const { return outcomes.lines().back(); }

  // One delegate serves the whole test, so in a looping test its recorded key types pile up over
  // the passes.
  std::shared_ptr<ReportRecordingCloud> cloudKeys = std::make_shared<ReportRecordingCloud>();
};

TEST_F(BleSecretTransportTest, TransparentDataGoesWholeUpToThePacketSizeLessTwoAndSplitBeyond) {
  EventRecorder events(kTransparentDataEvent);
  auto link = connected();
  // The two bytes taken off are the head in front of the data, 00 00 for a whole frame and 00 03
  // for a sub-package, so 18 data bytes fill a 20-byte packet exactly.
  const size_t limit = link.device->fields().packetMaxSize() - 2;  // 18 for a 20-byte packet size
  ASSERT_EQ(limit, 18u);
  link.config->publishTransparentDataWithDeviceInfo(link.device, payloadOf(limit), outcomes.success("whole"),
                                                    outcomes.failure("whole"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "whole ok");
  // The success and the frame's arrival at the device are awaited separately, so the checks below
  // do not depend on which comes first.
  ASSERT_TRUE(pacedUntil([&] { return link.peer->receivedPayloads(0x801B).size() == 1; }));
  EXPECT_EQ(link.peer->receivedSubpackages(0x801B), 0u);
  const auto whole = link.peer->commandsOfType(0x801B);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(Bytes(whole[0].payload.begin(), whole[0].payload.begin() + 2), (Bytes{0x00, 0x00}));

  // One byte more is the smallest payload that must be split: 19 bytes travel as 15 + 4, since the
  // first sub-package has three header bytes of its own and later ones have one.
  link.config->publishTransparentDataWithDeviceInfo(link.device, payloadOf(limit + 1), outcomes.success("split"),
                                                    outcomes.failure("split"));
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(last(), "split ok");
  ASSERT_EQ(link.peer->receivedPayloads(0x801B).size(), 2u);
  EXPECT_EQ(link.peer->receivedPayloads(0x801B)[1], payloadOf(limit + 1));
  const auto commands = link.peer->commandsOfType(0x801B);
  ASSERT_EQ(commands.size(), 3u);  // one whole frame, then two sub-packages
  // Starts at 1 to pass over the whole frame of the first send. The first sub-package is the full
  // one: head 2, header 3 and data 15 make 20 bytes.
  for (size_t i = 1; i < commands.size(); ++i) {
    EXPECT_EQ(Bytes(commands[i].payload.begin(), commands[i].payload.begin() + 2), (Bytes{0x00, 0x03}));
    EXPECT_LE(commands[i].payload.size(), 20u);
  }
  // The events are delivered on the main queue, so it is drained on each round of the wait.
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    return events.attributes().size() == 2;
  }));
  const auto recorded = events.attributes();
  EXPECT_EQ(recorded[0]["isSubpackage"], "false");
  EXPECT_EQ(recorded[1]["isSubpackage"], "true");
  for (const auto& attributes : recorded) {
    EXPECT_EQ(attributes["cmd"], "801B");
    EXPECT_EQ(attributes["result"], "success");
    EXPECT_EQ(attributes["packageMaxSize"], 20);
    EXPECT_EQ(attributes["subcmd"], 0x0108);  // the first two data bytes
  }
}

TEST_F(BleSecretTransportTest, SplitTransportAnswersRestartFailAndStopEarly) {
  struct Case {
    const char* name;
    // The device's status for each sub-package in turn: 1 asks for the next, 2 for a restart from
    // the first, 0 ends the transfer as complete. No value means no answer. Once the script is
    // used up the device answers normally.
    std::vector<std::optional<uint8_t>> script;
    std::string outcome;
    // Counts repeats too. With the script 1, 2 the device sees sub-packages 0 and 1, then all four
    // again, hence 6. With 2 four times it sees the first sub-package once and then three restarts
    // of it, hence 4; the fourth request goes beyond the limit.
    size_t subpackagesSent;
    bool disconnected;
  };
  // 60 bytes in sub-packages of 18 (and the head 00 03): 15 + 17 + 17 + 11 bytes in four sub-packages.
  const Case cases[] = {
      {"restart after the second", {1, 2}, "send ok", 6, false},
      {"restarts beyond the limit", {2, 2, 2, 2}, "send 3", 4, true},
      {"another status", {1, 5}, "send 3", 2, true},
      {"0x0A is not complete", {0x0A}, "send 3", 1, true},
      {"an intermediate 0 completes", {0}, "send ok", 1, false},
      {"asked for more after the last", {1, 1, 1, 1}, "send 3", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status service is a singleton that outlives a pass, so it is emptied before the next
    // device is connected in the same test.
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = connected();
    const size_t before = outcomes.lines().size();
    // Set after the connect, so that the first entry meets the first sub-package of this send.
    link.peer->setSplitAnswers(c.script);
    link.config->publishWifiTransportDataWithDeviceInfo(
        link.device, payloadOf(60), [this](const Bytes&) { outcomes.add("send ok"); }, outcomes.failure("send"));
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(last(), c.outcome);
    EXPECT_EQ(link.peer->receivedSubpackages(0x801E), c.subpackagesSent);
    // Success and failure alike must leave no command waiting, or it could catch an answer meant
    // for a later one.
    EXPECT_EQ(link.config->queuedTokenCount(0x801E), 0u);
    // The disconnect may follow the outcome, so the link gets time to drop, or to show that it
    // stays up.
    settle();
    EXPECT_EQ(link.peripheral->isConnected(), !c.disconnected);
  }
}

TEST_F(BleSecretTransportTest, ASilentDeviceFailsTheSubpackageAfterTenSeconds) {
  EventRecorder events(kTransparentDataEvent);
  auto link = connected();
  // 40 bytes make three sub-packages of 15 + 17 + 8. The second gets no answer, so the third is
  // not sent.
  link.peer->setSplitAnswers({1, std::nullopt});
  link.config->publishTransparentDataWithDeviceInfo(link.device, payloadOf(40), outcomes.success("send"),
                                                    outcomes.failure("send"));
  // The ten seconds run from the unanswered sub-package, so the clock is moved on only after it
  // has arrived. The two steps below then bracket the limit: 9.5 s is too early, 10.1 s is past
  // it.
  ASSERT_TRUE(pacedUntil([&] { return link.peer->receivedSubpackages(0x801B) == 2; }));
  advance(9.5);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 1u);
  advance(0.6);
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "send 3");
  settle();
  EXPECT_FALSE(link.peripheral->isConnected());
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    return events.attributes().size() == 1;
  }));
  const Value attributes = events.attributes()[0];
  EXPECT_EQ(attributes["result"], "failure");
  EXPECT_EQ(attributes["errorcode"], "3");
  EXPECT_EQ(attributes["errormsg"], "send data failure, disconnect device");
}

TEST_F(BleSecretTransportTest, TransportPipePublishAndIoTDataReachTheDevice) {
  auto link = connected();
  link.config->publishDpsUseTransportPipeWithDeviceInfo(link.device, Value{{"1", true}}, outcomes.success("pipe"),
                                                        outcomes.failure("pipe"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "pipe ok");
  ASSERT_EQ(link.peer->receivedPayloads(0x801E).size(), 1u);
  const Bytes received = link.peer->receivedPayloads(0x801E)[0];
  ASSERT_GE(received.size(), 2u);
  // The JSON text follows a two-byte prefix, which has to be cut off before parsing. The DPs are
  // wrapped in "dps" inside "data".
  EXPECT_EQ(Bytes(received.begin(), received.begin() + 2), (Bytes{0x00, 0x0C}));
  EXPECT_EQ(Value::parse(std::string(received.begin() + 2, received.end())),
            (Value{{"data", {{"dps", {{"1", true}}}}}}));

  // IoT transparent data goes in sub-packages of 20 (no head) until the device names its package size.
  link.config->publishIoTTransparentDataWithDeviceInfo(link.device, 0x801A, payloadOf(30), outcomes.success("iot"),
                                                       outcomes.failure("iot"));
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(last(), "iot ok");
  // 30 bytes need two sub-packages, 17 + 13. Without the two-byte head the 20 bytes hold just the
  // transfer header and the data.
  ASSERT_EQ(link.peer->receivedPayloads(0x801A).size(), 1u);
  EXPECT_EQ(link.peer->receivedPayloads(0x801A)[0], payloadOf(30));
  for (const auto& c : link.peer->commandsOfType(0x801A)) EXPECT_LE(c.payload.size(), 20u);

  // Once the device named its largest package (48), IoT data goes in sub-packages of that size.
  link.peer->sendIoTData(48, {0x00, 0x01, 0x02});
  // The new size is learned from the device's own message, so sending before it has been taken in
  // would still cut at 20.
  ASSERT_TRUE(pacedUntil([&] { return link.config->packageMaxSize() == 48; }));
  const size_t before = link.peer->commandsOfType(0x801A).size();
  link.config->publishIoTTransparentDataWithDeviceInfo(link.device, 0x801A, payloadOf(100), outcomes.success("iot48"),
                                                       outcomes.failure("iot48"));
  ASSERT_TRUE(outcomeCount(4));
  EXPECT_EQ(last(), "iot48 ok");
  const auto sized = link.peer->commandsOfType(0x801A);
  ASSERT_EQ(sized.size(), before + 3);  // 45 + 47 + 8 bytes
  EXPECT_EQ(sized[before].payload.size(), 48u);
  // The 30-byte payload of the earlier send is still in the list, so the last entry is compared.
  EXPECT_EQ(link.peer->receivedPayloads(0x801A).back(), payloadOf(100));
}

TEST_F(BleSecretTransportTest, WholeWifiTransportFrameAndUnconnectedDevices) {
  // With an MTU of 100 the 50 bytes fit into one frame, while the default profile would split
  // them.
  auto link = connected(transferProfile(4, 100));
  link.config->publishWifiTransportDataWithDeviceInfo(
      link.device, payloadOf(50), [this](const Bytes&) { outcomes.add("wifi ok"); }, outcomes.failure("wifi"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "wifi ok");
  ASSERT_TRUE(pacedUntil([&] { return link.peer->receivedPayloads(0x801E).size() == 1; }));
  EXPECT_EQ(link.peer->receivedSubpackages(0x801E), 0u);
  link.config->disconnectWithDeviceInfo(link.device, nullptr, nullptr);
  settle();
  link.config->publishWifiTransportDataWithDeviceInfo(
      link.device, payloadOf(5), [this](const Bytes&) { outcomes.add("wifi ok"); }, outcomes.failure("wifi"));
  link.config->publishTransparentDataWithDeviceInfo(link.device, payloadOf(5), outcomes.success("app"),
                                                    outcomes.failure("app"));
  ASSERT_TRUE(outcomeCount(4));
  // Without a link both senders fail with 3 and do not leave the caller waiting. The fixed
  // positions also check that the failures come in the order of the calls.
  EXPECT_EQ(outcomes.lines()[2], "wifi 3");
  EXPECT_EQ(outcomes.lines()[3], "app 3");
}

TEST_F(BleSecretTransportTest, PacketServiceCutsFiftyBytesIntoThreeCommandsAndDisconnectsASilentDevice) {
  auto link = connected();
  // A device of protocol version 3 (the version goes into the first sub-packet of each payload).
  link.device->updateFields([](VanyxBLEDeviceFields& f) { f.bleProtocolV = 3; });
  VanyxBLEPacketService service;
  service.sendDeviceActiveInfo(link.device, payloadOf(50), 0x801A, 20, outcomes.success("packets"),
                               outcomes.failure("packets"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "packets ok");
  const auto sent = link.peer->commandsOfType(0x801A);
  ASSERT_EQ(sent.size(), 3u);
  // Sub-package 0 carries a 3-byte header, the later ones 1 byte: 17, 19 and 14 payload bytes.
  EXPECT_EQ(sent[0].payload.size(), 20u);
  EXPECT_EQ(sent[1].payload.size(), 20u);
  EXPECT_EQ(sent[2].payload.size(), 15u);
  EXPECT_EQ(sent[0].payload[2] >> 4, 3);  // the protocol version

  // The script covers the second transfer only, whose two sub-packages bring the total from 3 to
  // 5. The time-out of this service reports 301, where the session's own sub-package transfer
  // reports 3.
  link.peer->setSplitAnswers({1, std::nullopt});
  service.sendDeviceActiveInfo(link.device, payloadOf(50), 0x801A, 20, outcomes.success("silent"),
                               outcomes.failure("silent"));
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x801A).size() == 5; }));
  advance(10.1);
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(last(), "silent 301");
  settle();
  EXPECT_FALSE(link.peripheral->isConnected());
}

TEST_F(BleSecretTransportTest, PacketServiceKeepsTheTimeoutOfActiveInformation) {
  auto link = connected();
  // The device still receives but no longer answers, so the command can end only by its time-out.
  // Type 0x001B has a time-out code of its own, 138, which must come through the packet service
  // unchanged.
  link.peer->setAnswering(false);
  VanyxBLEPacketService service;
  service.sendDeviceActiveInfo(link.device, payloadOf(10), kVanyxBLECommandActiveInfo, 0, outcomes.success("active"),
                               outcomes.failure("active"));
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x001B).size() == 1; }));
  advance(10.1);
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "active 138");
}

TEST_F(BleSecretTransportTest, PlugPlaySenderFailsWith1501AndKeepsTheLink) {
  auto link = connected();
  // The status 7 on the first sub-package fails this sender as well, but unlike the session's
  // transfers it leaves the link up. The settle below gives a disconnect the time to show.
  link.peer->setSplitAnswers({7});
  VanyxBLEUtils::sendDeviceActiveInfo(link.device, payloadOf(30), 0, 0x801A, outcomes.success("info"),
                                      outcomes.failure("info"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "info 1501");
  settle();
  EXPECT_TRUE(link.peripheral->isConnected());
}

TEST_F(BleSecretTransportTest, CapabilityQueryAnswersTheDevicesCapability) {
  auto profile = transferProfile();
  profile.capability = 0x000100;
  auto link = connected(profile);
  link.config->getBLECapabilityWithUUID(
      keys.uuid, [this](const std::string& value) { outcomes.add("capability " + value); },
      outcomes.failure("capability"));
  ASSERT_TRUE(outcomeCount(2));
  const std::string answer = last();
  // A test for the prefix. It is fatal because substr(11) below skips the 11 characters of
  // "capability " and would throw on a shorter line. The rest is read as hex, and just the bit set
  // in the profile is compared.
  ASSERT_EQ(answer.rfind("capability ", 0), 0u);
  EXPECT_EQ(std::stoul(answer.substr(11), nullptr, 16) & 0x000100u, 0x000100u);
  link.config->getBLECapabilityWithUUID(
      "unknown", [this](const std::string&) { outcomes.add("unknown ok"); }, outcomes.failure("unknown"));
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(last(), "unknown 122");
}

TEST_F(BleSecretTransportTest, ResetWithKeyDisconnectsThenSucceedsOneSecondLater) {
  const std::string resetKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  const std::string random = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  auto link = connected();
  link.peer->expectResetKey(resetKey, random);
  link.config->resetDeviceWithDeviceInfo(link.device, random, resetKey, outcomes.success("reset"),
                                         outcomes.failure("reset"));
  // The link drops first and the success comes a second later on the manual clock, so at this
  // point the connect is still the only outcome.
  ASSERT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  EXPECT_EQ(link.peer->resetsWithKey(), 1u);
  EXPECT_EQ(link.peer->resetsWithExpectedIv(), 1u);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 1u);
  advance(1.0);
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "reset ok");

  link.peer->setResetAnswer(Bytes{0x01});
  link.config->resetDeviceWithDeviceInfo(link.device, random, resetKey, outcomes.success("refused"),
                                         outcomes.failure("refused"));
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(last(), "refused 124");
  // Unknown devices and a session without a handler delegate fail instead of staying silent.
  link.config->resetDeviceWithDeviceInfo(VanyxBLEDeviceInfo::initWithUUID("nobody", ""), random, resetKey,
                                         outcomes.success("unknown"), outcomes.failure("unknown"));
  ASSERT_TRUE(outcomeCount(4));
  EXPECT_EQ(last(), "unknown 122");
  link.config->setHandlerDelegate({});
  link.config->resetDeviceWithDeviceInfo(link.device, random, resetKey, outcomes.success("nodelegate"),
                                         outcomes.failure("nodelegate"));
  ASSERT_TRUE(outcomeCount(5));
  EXPECT_EQ(last(), "nodelegate 124");
}

TEST_F(BleSecretTransportTest, ForcedDeleteReportsOnce) {
  struct Case {
    const char* name;
    std::optional<Bytes> answer;
    // Zero means the device's answer decides at once. A silent device counts as deleted after 1.5
    // s, since a device that has already wiped itself may not reply.
    double waitBeforeOutcome;  // the outcome comes only after this much time
    std::string outcome;
  };
  const Case cases[] = {
      {"device says yes", Bytes{0x00}, 0, "delete ok"},
      {"device stays silent", std::nullopt, 1.5, "delete ok"},
      {"device says no", Bytes{0x01}, 0, "delete 124"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = connected();
    // The delegate hands these to the session when it asks for the removal keys. The device
    // expects the same pair, so a match proves they went through the session unaltered.
    cloudKeys->setRemovalKeys(Value{{"encryptedAuthKey", "00112233445566778899aabbccddeeff"},
                                    {"random", "0156d6dfddd44cb66065d89a7e246919"}});
    link.peer->expectResetKey("00112233445566778899aabbccddeeff", "0156d6dfddd44cb66065d89a7e246919");
    link.peer->setResetAnswer(c.answer);
    const size_t before = outcomes.lines().size();
    link.config->forceDeleteWithDeviceInfo(link.device, outcomes.success("delete"), outcomes.failure("delete"));
    ASSERT_TRUE(pacedUntil([&] { return link.peer->resetsWithKey() == 1; }));
    if (c.waitBeforeOutcome > 0) {
      testbed::drainMainQueue();
      EXPECT_EQ(outcomes.lines().size(), before);
      advance(c.waitBeforeOutcome);
    }
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(last(), c.outcome);
    EXPECT_EQ(link.peer->resetsWithExpectedIv(), 1u);
    // The 1.5 s rule does not report a second time.
    advance(2.0);
    testbed::drainMainQueue();
    EXPECT_EQ(outcomes.lines().size(), before + 1);
    // The session must ask the cloud for keys of type 2. The list grows with each pass, so its
    // last entry belongs to this one.
    EXPECT_EQ(cloudKeys->keyTypes().back(), 2u);
  }
}

TEST_F(BleSecretTransportTest, ForcedDeleteOfADualModeDeviceNeedsTheSwitch) {
  auto link = connected(transferProfile(), 9);
  // Nothing in this test turns the switch on, so the call must fail before it has any effect: no
  // unbind at the cloud and no 0x0014 command to the device.
  link.config->forceDeleteWithDeviceInfo(link.device, outcomes.success("delete"), outcomes.failure("delete"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(last(), "delete 124");
  EXPECT_EQ(cloudKeys->unbinds(), 0);
  EXPECT_TRUE(link.peer->commandsOfType(0x0014).empty());
}

}  // namespace
}  // namespace vanyx::blesecrettest
