// The Plus session against a simulated Plus device: the connect of a bound device (device information under
// the auth key, the pair command under the session key, the counter), DP publish and reports with their
// acknowledgements, the frame checks of received frames (random lead, length, CRC), the one-byte length limit,
// and the forced delete with its removal keys.
#include "ble/frame/ble_checksum.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_analytics_events.h"
#include "ble_older_generation_fixture.h"
#include "foundation/hex.h"

namespace vanyx::bleoldertest {
namespace {

using PlusLink = OlderLink<PlusBleDevice>;

TEST_F(BleOlderGenerationTest, PlusBoundDeviceConnectsWithEitherDeviceInformationLength) {
  for (const bool longReply : {false, true}) {
    SCOPED_TRACE(longReply ? "27 bytes" : "11 bytes");
    bleanalyticstest::AnalyticsEvents connectRecords{"c29bb3a9fe300fcc9dee70068309a5c5"};
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto keys = plusKeys();
    if (longReply) keys.authKey = Bytes(16, 0xA7);
    auto link = make<PlusBleDevice>(VanyxBLETypePlus, keys);
    ASSERT_TRUE(std::dynamic_pointer_cast<VanyxBLEPlusNewConfig>(link.config));
    link.peer->setDpState(kOlderReportKlv);
    const size_t reportsBefore = cloud->timedReports().size();
    const size_t before = outcomes.lines().size();
    connect(link);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "connect ok");
    EXPECT_TRUE(link.peer->pairMatched());
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    // The connection record is posted under the session's kind (and emptied for the next connect).
    const auto records = connectRecords.taken();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().value("type", ""), "ble_connect_ble_plus");
    EXPECT_EQ(records.back().value("result", ""), "success");
    EXPECT_TRUE(pacedUntil([&] { return cloud->timedReports().size() == reportsBefore + 1; }));
    EXPECT_EQ(cloud->timedReports().back().dps, (Value{{"1", true}}));
    ASSERT_EQ(link.peer->commandsOfType(4).size(), 1u);
    EXPECT_TRUE(link.peer->commandsOfType(3).empty());
    // Device information under the auth key, everything after it under the session key; the counter counts
    // every frame.
    const auto commands = link.peer->commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0].type, 0);
    EXPECT_EQ(commands[0].selector, 4);
    EXPECT_EQ(commands[1].type, 1);
    EXPECT_EQ(commands[1].selector, 5);
    for (size_t i = 1; i < commands.size(); ++i) EXPECT_EQ(commands[i].counter, commands[i - 1].counter + 1);
    EXPECT_EQ(link.peer->rejectedFrames(), 0u);
  }
}

TEST_F(BleOlderGenerationTest, PlusReportReInjectedOnTheLinkIsDropped) {
  auto link = make<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
  expectAReInjectedReportDropped(link);
}

TEST_F(BleOlderGenerationTest, PlusDpPublishAndReportsRoundTripWithTheirAcknowledgements) {
  auto link = make<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");

  link.config->publishDpsWithDeviceInfo(link.device, Value{{"1", false}}, outcomes.success("publish"),
                                        outcomes.failure("publish"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "publish ok");
  ASSERT_EQ(link.peer->commandsOfType(2).size(), 1u);
  EXPECT_EQ(link.peer->commandsOfType(2)[0].payload, (Bytes{0x01, 0x01, 0x01, 0x00}));

  link.peer->sendReport(kOlderReportKlv);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(3).size() == 1; }));
  EXPECT_EQ(link.peer->commandsOfType(3)[0].payload, (Bytes{0x01, 0x03, 0x00}));
  link.peer->sendTimedReport(1700000456, Bytes{0x02, 0x02, 0x04, 0x00, 0x00, 0x00, 0x09});
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(10).size() == 1; }));
  EXPECT_EQ(link.peer->commandsOfType(10)[0].payload, (Bytes{0x85, 0x00}));
  const auto reports = cloud->timedReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].dps, (Value{{"1", true}}));
  EXPECT_EQ(reports[1].dps, (Value{{"2", 9}}));
  EXPECT_EQ(reports[1].dpsTime, "1700000456");

  // The payload length travels in one byte: a longer payload is refused before anything is written.
  const size_t written = link.peer->frames().size();
  link.config->publishCommandWithDeviceInfo(link.device, 2, Bytes(300, 0x11), 0, true, nullptr,
                                            outcomes.failure("oversize"));
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(outcomes.lines()[2], "oversize 124");
  EXPECT_EQ(link.peer->frames().size(), written);
}

TEST_F(BleOlderGenerationTest, PlusReceivedFramesAreCheckedBeforeTheyReachTheDispatcher) {
  auto link = make<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");
  struct Case {
    const char* name;
    bool randomLead;
    PlusBleDevice::Tamper tamper;
    bool delivered;
  };
  const Case cases[] = {
      {"random lead (bit 3)", true, PlusBleDevice::Tamper::none, true},
      {"length past the payload", false, PlusBleDevice::Tamper::lengthPastPayload, false},
      {"swapped CRC", false, PlusBleDevice::Tamper::swappedCrc, false},
      {"plain frame after them", false, PlusBleDevice::Tamper::none, true},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link.peer->setRandomPrefix(c.randomLead);
    link.peer->setTamper(c.tamper);
    link.peer->sendReport(kOlderReportKlv);
    if (c.delivered) ++expected;
    for (int i = 0; i < 20; ++i) advance(0.01);
    EXPECT_TRUE(pacedUntil([&] { return cloud->timedReports().size() == expected; }));
    EXPECT_EQ(link.peer->commandsOfType(3).size(), expected);
  }
}

// Decrypted payloads as the parser sees them, built here from the layout.
Bytes plusPayload(size_t lead, uint8_t function, const Bytes& business, bool swapCrc = false) {
  static uint16_t serial = 7;  // each payload moves the serial forward, as a device does
  ++serial;
  Bytes out(lead, 0xEE);
  Bytes body{static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial), function,
             static_cast<uint8_t>(business.size())};
  body.insert(body.end(), business.begin(), business.end());
  const uint16_t crc = OTACalcCRC(body.data(), static_cast<int32_t>(body.size()));
  body.push_back(static_cast<uint8_t>(swapCrc ? crc : crc >> 8));
  body.push_back(static_cast<uint8_t>(swapCrc ? crc >> 8 : crc));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST_F(BleOlderGenerationTest, PlusParserTable) {
  auto plus = VanyxBLEPlusNewConfig::create();
  plus->setCryptologyManager(std::make_shared<VanyxBLEPlusNewCryptology>());
  const Bytes report{0x01, 0x01, 0x01, 0x01};
  Bytes shortBusiness = plusPayload(0, 3, Bytes(6, 0x01));
  shortBusiness[3] = 10;  // says 10, holds 6 (and the CRC)
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t type;
    std::optional<uint64_t> configType;
  };
  const Case cases[] = {
      {"type 0x0D skips 16 bytes", plusPayload(16, 3, report), 0x0D, 3},
      {"type 0x05 starts at once", plusPayload(0, 0x0A, report), 0x05, 100},
      {"type 0x05 with a lead is misread", plusPayload(16, 3, report), 0x05, std::nullopt},
      {"length past the payload", shortBusiness, 0x05, std::nullopt},
      {"swapped CRC", plusPayload(0, 3, report, true), 0x05, std::nullopt},
      {"no CRC", Bytes{0x00, 0x01, 0x03, 0x00}, 0x05, std::nullopt},
      {"no header", Bytes{0x00, 0x01}, 0x05, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = plus->processNotifyData(c.payload, c.type);
    ASSERT_EQ(item.has_value(), c.configType.has_value());
    if (!item) continue;
    EXPECT_EQ(item->configType, *c.configType);
    EXPECT_EQ(item->businessData, report);
    EXPECT_EQ(item->functionData, Bytes{item->frameType});
    EXPECT_FALSE(item->token);
  }
}

TEST_F(BleOlderGenerationTest, PlusForcedDeleteFetchesRemovalKeysThenWritesTheDeleteFrame) {
  auto link = make<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
  auto plus = std::dynamic_pointer_cast<VanyxBLEPlusNewConfig>(link.config);
  ASSERT_TRUE(plus);
  plus->forceDeleteWithDeviceInfo(link.device, outcomes.success("delete"), outcomes.failure("delete"));
  ASSERT_TRUE(outcomeCountWithin(1, 5));
  EXPECT_EQ(outcomes.lines()[0], "delete ok");
  EXPECT_EQ(cloud->keyTypes(), (std::vector<uint64_t>{2}));
  EXPECT_EQ(link.codec()->plusSecretKey1(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(link.codec()->plusServerRand(), "0a0b0c0d");
  EXPECT_TRUE(pacedUntil([&] { return link.peer->deleteCommands() == 1; }));

  cloud->setKeyError(VanyxError("cloud", 7002, "no key"));
  plus->forceDeleteWithDeviceInfo(link.device, outcomes.success("no key"), outcomes.failure("no key"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "no key 124");
  EXPECT_EQ(cloud->unbinds(), 2);

  cloud->setKeyError(std::nullopt);
  link.peer->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::refuse);
  plus->forceDeleteWithDeviceInfo(link.device, outcomes.success("no link"), outcomes.failure("no link"));
  ASSERT_TRUE(outcomeCountWithin(3, 70));
  EXPECT_EQ(outcomes.lines()[2], "no link 101");
  EXPECT_EQ(link.peer->deleteCommands(), 1u);

  // A delegate that unbinds but cannot fetch keys: 124 after the unbind.
  class UnbindOnly : public testbed::TestCloudWorkDelegate {
   public:
    void unbindDevice(const VanyxBLEDevicePtr&, VanyxSuccessHandler success, VanyxFailureError) override {
      if (success) success();
    }
    // No key service: the protocol's own answer (a failure).
    void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& model, uint64_t type, VanyxSuccessDict success,
                                 VanyxFailureError failure) override {
      VanyxSmartBLEActiveDelegate::transEncKeyWithAdvModel(model, type, std::move(success), std::move(failure));
    }
  };
  auto unbindOnly = std::make_shared<UnbindOnly>();
  plus->setHandlerDelegate(unbindOnly);
  plus->forceDeleteWithDeviceInfo(link.device, outcomes.success("unbind only"), outcomes.failure("unbind only"));
  ASSERT_TRUE(outcomeCount(4));
  EXPECT_EQ(outcomes.lines()[3], "unbind only 124");
}

}  // namespace
}  // namespace vanyx::bleoldertest
