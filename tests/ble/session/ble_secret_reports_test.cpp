// DP reports of a Security device and their acknowledgements, timed and accessory reports, and the IoT and
// app transparent data the device pushes, each against the simulated Security device.
#include "ble/frame/data_manager.h"
#include "ble_secret_transfer_support.h"

namespace vanyx::blesecrettest {
namespace {

// The schema type decides how a KLV value is read: DP 1 is a bool here, so its single byte 01
// becomes true. The accessory test puts a numeric DP 1 in the fitting schema instead.
const Value kReportSchema = Value::parse(
    R"([{"id":"1","type":"obj","property":{"type":"bool"}},{"id":"2","type":"obj","property":{"type":"value","min":0,"max":1000}}])");
// DP 1 = true in the two-byte length form of protocol 4.
const Bytes kReportKlv{0x01, 0x01, 0x00, 0x01, 0x01};

// Tests that need a session enter through connected() and call flush() before checking that
// something was not sent, since an acknowledgement can still be under way when its report is
// already recorded.
class BleSecretReportsTest : public BleSecretSessionTest {
 protected:
  // A connected Security device whose reports go to the recording cloud.
  SecretLink connected(SecurityDeviceProfile profile = transferProfile()) {
    auto link = make(profile);
    // Schemas and delegate are set before the connect, so that a report arriving as soon as the
    // session is up can already be decoded and recorded.
    link.device->configSchemaDict(kReportSchema);
    link.device->configFittingSchemaDict(kReportSchema);
    link.config->setHandlerDelegate(reports);
    // Counted from the present size, since one test connects two devices through the same outcomes
    // list and the second has to wait for a line of its own.
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.last(), "connect ok");
    // The DP state query that follows the connect is answered before the device reports anything.
    flush();
    return link;
  }
  // Lets acknowledgements reach the device.
  void flush() {
    // The 0.2 s pass in twenty small steps, so that a frame which waits for the one before it gets
    // its turn too.
    for (int i = 0; i < 20; ++i) advance(0.01);
    testbed::drainMainQueue();
    settle();
  }

  // The fixture owns the recorder for the whole test, because a delegate can be handed over as a
  // weak pointer, which keeps nothing alive.
  std::shared_ptr<ReportRecordingCloud> reports = std::make_shared<ReportRecordingCloud>();
};

// In these cases bit 0x80 of the flag turns the acknowledgement off and the other bits are the
// report type: 0x81 gives type 1 unacknowledged, 0x03 gives type 3 acknowledged, 0x80 gives type 0
// unacknowledged.
TEST_F(BleSecretReportsTest, ReportFlagsDecideReportTypeAndAcknowledgement) {
  auto link = connected();
  struct Case {
    const char* name;
    uint16_t wire;
    uint8_t flag;
    uint64_t reportType;
    bool acknowledged;
    uint64_t mode;  // of the dispatcher's reading: the node report's first ack byte, the 0x8006 head's last
  };
  const Case cases[] = {
      {"0x8008 flag 0x81: answer to a query, no ack wanted", 0x8008, 0x81, 1, false, 6},
      {"0x8008 flag 0x01", 0x8008, 0x01, 1, true, 4},
      {"0x8008 flag 0x03", 0x8008, 0x03, 3, true, 1},
      {"0x8006 flag 0x01", 0x8006, 0x01, 1, true, 2},
      {"0x8006 flag 0x80", 0x8006, 0x80, 0, false, 2},
  };
  size_t reportsSoFar = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one link and the peer keeps earlier commands, so an acknowledgement shows as
    // growth of this count; 0x8008 alone occurs three times.
    const size_t acksBefore = link.peer->commandsOfType(c.wire).size();
    if (c.wire == 0x8008) {
      link.peer->sendNodeReport(c.wire, 0x00, {0xAA, 0xBB}, c.flag, 0x02, kReportKlv);
    } else {
      link.peer->sendFlaggedReport(c.wire, c.flag, 0x02, kReportKlv);
    }
    ASSERT_TRUE(pacedUntil([&] { return reports->recorded().size() == reportsSoFar + 1; }));
    const auto report = reports->recorded().back();
    ++reportsSoFar;
    EXPECT_EQ(report.dps, (Value{{"1", true}}));
    EXPECT_EQ(report.id, keys.devId);
    EXPECT_EQ(report.reportType, c.reportType);
    EXPECT_EQ(report.mode, c.mode);
    if (c.acknowledged) {
      EXPECT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(c.wire).size() == acksBefore + 1; }));
    }
    // An unwanted or second acknowledgement could still be on its way, so the exact count below is
    // taken after this pause.
    flush();
    const auto acks = link.peer->commandsOfType(c.wire);
    ASSERT_EQ(acks.size(), acksBefore + (c.acknowledged ? 1 : 0));
    if (c.acknowledged) {
      // The header as the device sent it, then the status 00.
      const Bytes expected = c.wire == 0x8008 ? Bytes{c.flag, 0x02, 0x00} : Bytes{0x00, 0x00, 0x00, 0x2A, 0x00, c.flag, 0x02, 0x00};
      EXPECT_EQ(acks.back().payload, expected);
    }
  }
}

TEST_F(BleSecretReportsTest, ReportsWithoutHeaderAndThePlainReportIsNeverAcknowledged) {
  auto link = connected();
  // Handed over without ack data: a 0x8006 report is of type 17 and acknowledged with 00 alone.
  link.config->handleDpData(kReportKlv, {}, 0x8006, "", 6);
  // A 0x8001 report without ack data is acknowledged with 00; a 0x0003 report never (the session's own DP
  // state query after the connect goes out under the same wire code).
  const size_t queries = link.peer->commandsOfType(0x0003).size();
  link.peer->sendReport(0x8001, kReportKlv);
  link.peer->sendReport(0x0003, kReportKlv);
  ASSERT_TRUE(pacedUntil([&] { return reports->recorded().size() == 3; })) << reports->recorded().size();
  EXPECT_TRUE(pacedUntil([&] {
    return link.peer->commandsOfType(0x8006).size() == 1 && link.peer->commandsOfType(0x8001).size() == 1;
  }));
  flush();
  EXPECT_EQ(reports->recorded()[0].reportType, 17u);
  ASSERT_EQ(link.peer->commandsOfType(0x8006).size(), 1u);
  EXPECT_EQ(link.peer->commandsOfType(0x8006)[0].payload, Bytes{0x00});
  ASSERT_EQ(link.peer->commandsOfType(0x8001).size(), 1u);
  EXPECT_EQ(link.peer->commandsOfType(0x8001)[0].payload, Bytes{0x00});
  EXPECT_EQ(link.peer->commandsOfType(0x0003).size(), queries);
  // Undecodable data is acknowledged all the same (even when its flag refuses) and reported nowhere.
  link.peer->sendFlaggedReport(0x8006, 0x80, 0x02, {0x09, 0x09});
  // The two bytes 09 09 end before the two-byte length that protocol 4 puts after id and type, so
  // no entry can be read. Waiting for the acknowledgement first makes sure the frame was handled
  // before the report count is checked.
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x8006).size() == 2; }));
  EXPECT_EQ(reports->recorded().size(), 3u);
}

// The stamp's form and the wire code together decide the time. 1700000000123 ms is cut to
// 1700000000 s. The four bytes 00 00 01 00 are 256 when read big-endian for 0x8003, and 65536 when
// read little-endian for 0x000A.
TEST_F(BleSecretReportsTest, TimedReportsTakeTheirTimeFromTheStamp) {
  auto link = connected();
  const Bytes header{0x00, 0x00, 0x00, 0x2B, 0x00, 0x01, 0x02};  // flag 01, mode 02
  struct Case {
    const char* name;
    Bytes data;
    uint16_t wire;
    std::optional<std::string> dpsTime;  // none: no report
    bool acknowledged;
  };
  const Case cases[] = {
      {"13 ASCII digits", SecurityBleDevice::timedDpData(true, 1700000000123ull, false, kReportKlv), 0x8007,
       "1700000000", true},
      {"01 big-endian", SecurityBleDevice::timedDpData(false, 256, false, kReportKlv), 0x8003, "256", true},
      {"01 little-endian", SecurityBleDevice::timedDpData(false, 256, false, kReportKlv), 0x000A, "65536", true},
      {"01 under another wire code: dropped", SecurityBleDevice::timedDpData(false, 256, false, kReportKlv), 0x8004,
       std::nullopt, false},
      {"unknown form: undecodable, acknowledged", Bytes{0x07, 0x01, 0x01, 0x00, 0x01, 0x01}, 0x8007, std::nullopt,
       true},
      {"non-digit time: undecodable", Bytes{0x00, 'x', '7', '0', '0', '0', '0', '0', '0', '0', '0', '1', '2', '3',
                                            0x01, 0x01, 0x00, 0x01, 0x01},
       0x8005, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = reports->recorded().size();
    const size_t acksBefore = link.peer->commandsOfType(c.wire).size();
    // The second argument is the accessory id, absent here. The text "ignored" must not turn up in
    // a result: the expected times come from the stamp inside the data.
    link.config->handleDpWithTimeData(c.data, std::nullopt, header, c.wire, "ignored", 2);
    if (c.acknowledged) {
      EXPECT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(c.wire).size() == acksBefore + 1; }));
    }
    flush();
    // Neither a dropped nor an undecodable report is recorded. The acknowledgement count below
    // tells them apart, since the dropped one gets no answer.
    ASSERT_EQ(reports->recorded().size(), before + (c.dpsTime ? 1 : 0));
    if (c.dpsTime) {
      EXPECT_EQ(reports->recorded().back().dpsTime, *c.dpsTime);
      EXPECT_EQ(reports->recorded().back().dps, (Value{{"1", true}}));
    }
    EXPECT_EQ(link.peer->commandsOfType(c.wire).size(), acksBefore + (c.acknowledged ? 1 : 0));
  }
}

TEST_F(BleSecretReportsTest, AccessoryReportsGoUnderTheAccessoryId) {
  auto link = connected();
  // The device's own schema still has DP 1 as a bool, so the value 7 read from 00 00 00 07 shows
  // that accessory data goes by the fitting schema.
  link.device->configFittingSchemaDict(
      Value::parse(R"([{"id":"1","type":"obj","property":{"type":"value","min":0,"max":9}}])"));
  const Bytes accessoryKlv{0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};
  // The accessory variant reads the flag only for 0x8008/0x8009: a 0x8006 header's 0x81 counts for nothing.
  link.config->handleDpDataFittingDevId(accessoryKlv, "acc-1", {0x00, 0x00, 0x00, 0x2A, 0x00, 0x81, 0x02}, 0x8006,
                                        "", 2);
  // Here the flag does count: 0x81 gives report type 1 and no acknowledgement, while the same byte
  // in the 0x8006 call above gives type 0 and an acknowledgement.
  link.config->handleDpDataFittingDevId(accessoryKlv, "acc-1", {0x81, 0x02}, 0x8008, "", 2);
  link.config->handleDpWithTimeData(SecurityBleDevice::timedDpData(false, 300, false, accessoryKlv), "acc-2",
                                    {0x01, 0x02}, 0x8009, "", 2);
  EXPECT_TRUE(pacedUntil([&] {
    return link.peer->commandsOfType(0x8006).size() == 1 && link.peer->commandsOfType(0x8009).size() == 1;
  }));
  flush();
  const auto recorded = reports->recorded();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].id, "acc-1");
  EXPECT_EQ(recorded[0].dps, (Value{{"1", 7}}));
  EXPECT_EQ(recorded[0].reportType, 0u);
  EXPECT_EQ(recorded[1].reportType, 1u);
  EXPECT_EQ(recorded[2].id, "acc-2");
  EXPECT_EQ(recorded[2].dpsTime, "300");
  EXPECT_EQ(link.peer->commandsOfType(0x8006).size(), 1u);
  EXPECT_EQ(link.peer->commandsOfType(0x8008).size(), 0u);
  EXPECT_EQ(link.peer->commandsOfType(0x8009).size(), 1u);
  for (const auto& r : recorded) EXPECT_FALSE(r.byMac);
}

TEST_F(BleSecretReportsTest, ADeviceWithoutIdIsAlsoReportedByMac) {
  auto link = make(transferProfile(), VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) { f.mac = "dc234d010203"; });
  link.device->configSchemaDict(kReportSchema);
  link.config->setHandlerDelegate(reports);
  link.device->updateFields([](VanyxBLEDeviceFields& f) { f.devId.clear(); });
  link.config->handleDpData(kReportKlv, {}, 0x8001, "", 6);
  const auto recorded = reports->recorded();
  // One report makes two records, the usual one first and then the one by MAC. No wait precedes
  // this check, so both deliveries have to be done when handleDpData returns.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_FALSE(recorded[0].byMac);
  EXPECT_TRUE(recorded[1].byMac);
  EXPECT_EQ(recorded[1].id, "dc234d010203");
}

TEST_F(BleSecretReportsTest, IoTDataSetsThePackageSizeAndIsAnsweredWithItsEcho) {
  NotificationRecorder iot("kNotificationBLEReceiveIoTData");
  auto link = connected();
  // 0x00F4 is 244, the package size the config has to take over; the four bytes after it are the
  // payload.
  link.peer->sendIoTData(0x00F4, {0x00, 0x07, 0x05, 0x33});
  ASSERT_TRUE(pacedUntil([&] { return !link.peer->commandsOfType(0x8019).empty(); }));
  EXPECT_EQ(link.config->packageMaxSize(), 244);
  // The answer repeats the first three payload bytes 00 07 05, leaves out the 33 and goes on with
  // 00 01 00.
  EXPECT_EQ(link.peer->commandsOfType(0x8019)[0].payload, (Bytes{0x00, 0x07, 0x05, 0x00, 0x01, 0x00}));
  ASSERT_TRUE(pacedUntil([&] { return iot.objects().size() == 1; }));
  EXPECT_EQ(iot.objects()[0]["devId"], keys.devId);
  EXPECT_EQ(bytesOf(iot.objects()[0]["data"]), (Bytes{0x00, 0xF4, 0x00, 0x07, 0x05, 0x33}));
}

TEST_F(BleSecretReportsTest, AppTransparentDataWholeAndSubpackaged) {
  NotificationRecorder transparent("kNotificationReceiveBLETransparentData");
  auto link = connected();
  link.peer->sendAppTransparentData({0x00, 0x05, 0xAA});
  ASSERT_TRUE(pacedUntil([&] { return transparent.objects().size() == 1; }));
  // The type is the first two bytes, big-endian: 00 05 gives 5, and 01 02 further down gives
  // 0x0102. They also stay part of the data.
  EXPECT_EQ(transparent.objects()[0]["type"], 5);
  EXPECT_EQ(bytesOf(transparent.objects()[0]["data"]), (Bytes{0x00, 0x05, 0xAA}));

  // 60 bytes in sub-packages of 20: the device sends each next one after the phone's acknowledgement.
  Bytes message{0x01, 0x02};
  for (int i = 0; i < 58; ++i) message.push_back(static_cast<uint8_t>(i));
  link.peer->sendAppTransparentSubpackaged(message, 20);
  ASSERT_TRUE(pacedUntil([&] { return transparent.objects().size() == 2; }));
  EXPECT_EQ(transparent.objects()[1]["type"], 0x0102);
  EXPECT_EQ(bytesOf(transparent.objects()[1]["data"]), message);
  // The 60 bytes take four sub-packages, not three, so one of size 20 carries fewer than 20
  // message bytes.
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x801C).size() == 4; }));
  const auto acks = link.peer->commandsOfType(0x801C);
  for (size_t i = 0; i < acks.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(acks[i].payload.size(), 15u);
    EXPECT_EQ(Bytes(acks[i].payload.begin(), acks[i].payload.begin() + 2), (Bytes{0x00, 0x03}));
    // Byte 2 is 01 while more sub-packages are to come and 00 on the last one.
    EXPECT_EQ(acks[i].payload[2], i + 1 < acks.size() ? 0x01 : 0x00);
    EXPECT_EQ(acks[i].payload[4], i);  // the sub-package number
  }
  // The last acknowledgement counts all 60 bytes of 60.
  EXPECT_EQ(Bytes(acks.back().payload.end() - 8, acks.back().payload.end()),
            (Bytes{0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x3C}));
}

TEST_F(BleSecretReportsTest, TwoDevicesSubpackagingAtOnceDoNotMix) {
  NotificationRecorder transparent("kNotificationReceiveBLETransparentData");
  auto first = connected();
  // The first device already exists with the old identity. Changing the keys now gives the second
  // its own uuid and id while the first stays connected.
  keys.uuid = "sec0uuid000000000002";
  keys.devId = "vdev0000000000000002";
  auto second = connected();
  Bytes one{0x00, 0x01};
  Bytes two{0x00, 0x02};
  for (int i = 0; i < 50; ++i) {
    one.push_back(0x11);
    two.push_back(0x22);
  }
  // Both transfers start before either is awaited, so their sub-packages can interleave; a mix-up
  // would put 22 among the 11 bytes or the other way round.
  first.peer->sendAppTransparentSubpackaged(one, 20);
  second.peer->sendAppTransparentSubpackaged(two, 20);
  ASSERT_TRUE(pacedUntil([&] { return transparent.objects().size() == 2; }));
  for (const auto& object : transparent.objects()) {
    const Bytes data = bytesOf(object["data"]);
    EXPECT_EQ(data, object["devId"] == "vdev0000000000000001" ? one : two);
  }
}

TEST_F(BleSecretReportsTest, ARefusedSubpackageDropsThePartialPayloadAndIsNotAcknowledged) {
  auto link = connected();
  std::vector<std::optional<Bytes>> completions;
  auto& manager = VanyxBLEDataManager::sharedInstance();
  auto collect = [&](const std::optional<Bytes>& payload) { completions.push_back(payload); };
  // Sub-package 0 announces 30 bytes (version 4), then sub-package 2 arrives without 1.
  Bytes first{0x00, 0x1E, 0x40};
  // These are ten of the announced 30 bytes, so the payload stays partial and the first call must
  // not complete.
  first.insert(first.end(), 10, 0x11);
  manager.handleNotifyData(first, link.device, 0x801C, {0x00, 0x03}, collect);
  // The index jumps from 0 to 2: the payload is given up with one empty completion, and the part
  // stored so far goes with it.
  manager.handleNotifyData(Bytes{0x02, 0x33}, link.device, 0x801C, {0x00, 0x03}, collect);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0]);
  EXPECT_TRUE(manager.getPackagingDataWithDevId(keys.devId, 0x801C).empty());
  flush();
  EXPECT_EQ(link.peer->commandsOfType(0x801C).size(), 1u);
}

}  // namespace
}  // namespace vanyx::blesecrettest
