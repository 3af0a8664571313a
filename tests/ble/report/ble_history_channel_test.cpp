// The history data channel against the simulated Security device's 0x1920 service: discovery both ways, the
// transfer of version 0 and 1, the device's and the phone's checks and answers, the busy retry on the manual
// clock, the record parse, and the upload in groups with the offline document.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ble/manager/ble_local_encryption.h"
#include "ble/platform/link_write_backlog.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/report/ble_beacon_manager.h"
#include "ble/report/ble_channel_analyze.h"
#include "ble/report/ble_channel_service.h"
#include "ble/report/smart_ble_manager_channel.h"
#include "ble_dispatcher_fixture.h"
#include "platform/http/http_session.h"
#include "foundation/hex.h"
#include "testbed/ble/history_channel_side.h"
#include "testbed/cloud/world_ble_reports.h"

namespace vanyx::bledispatchtest {
namespace {

using testbed::HistoryChannelSide;
using HistoryFault = HistoryChannelSide::Fault;

// A header of one text DP of 2 bytes (id 1) and one little-endian number of 1 byte (id 2), with the uuid.
Bytes twoDpHeader(const std::string& uuid) {
  return HistoryChannelSide::header({{0x00, Bytes{'p', 'i', 'd'}},
                                     HistoryChannelSide::descriptors({{1, 0, 2}, {2, 2, 1}}),
                                     {0x03, Bytes(uuid.begin(), uuid.end())}});
}
// `n` records of that header: 1 → "00xx", 2 → xx.
Bytes twoDpRecords(size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(0x00);
    out.push_back(static_cast<uint8_t>(i));
    out.push_back(static_cast<uint8_t>(i));
  }
  return out;
}

// One number DP (id 2, 1 byte) a record: the smallest upload records, so that a group of 100 stays within
// the test cloud's form size.
Bytes oneDpHeader() { return HistoryChannelSide::header({HistoryChannelSide::descriptors({{2, 2, 1}})}); }
Bytes oneDpRecords(size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

TEST(BleChannelAnalyzeTest, RecordsFollowTheHeadersDescriptorsFillersAndPackedTime) {
  VanyxBLEChannelAnalyze analyze;
  // Three DPs of type 0 with 2, 1 and 2 bytes: 12 bytes are two records and a third with its first DP.
  analyze.analyzeDpData(*VanyxBLEChannelAnalyze::headerBody(
      HistoryChannelSide::header({HistoryChannelSide::descriptors({{1, 0, 2}, {2, 0, 1}, {3, 0, 2}})})));
  auto records = analyze.analyzeDpDataString(vanyxsdk_dataFromHexString("0102030405 0607080910 1112"), nullptr);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["dps"], Value::parse(R"({"1":"0102","2":"03","3":"0405"})"));
  EXPECT_EQ(records[1]["dps"], Value::parse(R"({"1":"0607","2":"08","3":"0910"})"));
  EXPECT_EQ(records[2]["dps"], Value::parse(R"({"1":"1112"})"));

  // The packed time 1E A5 DE 18 (little-endian) is 2024-03-15 10:20:30 local time, the record's time too;
  // fillers drop their DP, a record of fillers only is dropped.
  analyze.analyzeDpData(*VanyxBLEChannelAnalyze::headerBody(HistoryChannelSide::header(
      {HistoryChannelSide::descriptors({{5, 0, 4}, {6, 4, 2}, {7, 9, 2}}), {0x02, Bytes{0x05}},
       {0x05, Bytes{0x06, 0x02, 0xFF, 0xFF, 0x07, 0x02, 0x00, 0x00}}})));
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 15;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  const std::string seconds = std::to_string(static_cast<int64_t>(std::mktime(&tm)));
  records = analyze.analyzeDpDataString(vanyxsdk_dataFromHexString("1EA5DE18 0102 0300  1EA5DE18 FFFF 0000"), nullptr);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["dpsTime"], seconds);
  EXPECT_EQ(records[0]["dps"], (Value{{"5", seconds}, {"6", 0x0102}, {"7", 3}}));
  EXPECT_EQ(records[1]["dps"], (Value{{"5", seconds}}));
  EXPECT_EQ(vanyxBLEChannelPackedTimeSeconds(0x18DEA51E), std::optional<int64_t>(std::stoll(seconds)));

  // A number cut short is left out; no header, or descriptors of no length, end the parse.
  analyze.analyzeDpData(*VanyxBLEChannelAnalyze::headerBody(
      HistoryChannelSide::header({HistoryChannelSide::descriptors({{1, 0, 1}, {2, 4, 4}})})));
  records = analyze.analyzeDpDataString(Bytes{0xAA, 0x00, 0x01}, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["dps"], (Value{{"1", "aa"}}));
  EXPECT_TRUE(VanyxBLEChannelAnalyze().analyzeDpDataString(Bytes{1, 2, 3}, nullptr).empty());
  analyze.analyzeDpData(*VanyxBLEChannelAnalyze::headerBody(HistoryChannelSide::header({HistoryChannelSide::descriptors({{1, 0, 0}})})));
  EXPECT_TRUE(analyze.analyzeDpDataString(Bytes{1, 2, 3}, nullptr).empty());
  // A body length that differs is no header.
  Bytes bad = HistoryChannelSide::header({{0x00, Bytes{'p'}}});
  bad.push_back(0x00);
  EXPECT_FALSE(VanyxBLEChannelAnalyze::headerBody(bad));
}

class BleHistoryChannelTest : public BleDispatcherTest {
 protected:
  ~BleHistoryChannelTest() override { vanyxBLEResetChannelServicesForTesting(); }

  struct Channel {
    SecretLink link;
    std::shared_ptr<HistoryChannelSide> side;
    std::shared_ptr<VanyxBLEChannelService> channel;
  };
  // A connected device with the channel's service in the session's layout, its channel made as the
  // manager's discovery hook makes it.
  Channel channelDevice(HistoryChannelSide::Layout layout = HistoryChannelSide::Layout::session) {
    Channel c;
    c.link = make(blesecrettest::transferProfile());
    c.side = HistoryChannelSide::attach(*c.link.peer, layout);
    settle();
    c.link.device->configSchemaDict(Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])"));
    c.link.config->setHandlerDelegate(reports);
    const size_t before = outcomes.lines().size();
    connect(c.link);
    EXPECT_TRUE(outcomeCount(before + 1));
    flush();
    VanyxSmartBLEManager::sharedInstance().discoverBleChannel(c.link.device, Value::array());
    c.channel = vanyxBLEChannelServiceOfSession(c.link.device);
    EXPECT_TRUE(c.channel);
    if (c.channel) c.channel->setBlock([this](const std::string& text) { addLine(text); });
    return c;
  }
  void addLine(const std::string& text) {
    std::lock_guard lock(lineMutex_);
    lines_.push_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lineMutex_);
    return lines_;
  }
  bool lineSeen(const std::string& text) {
    return pacedUntil([&] {
      auto l = lines();
      return std::find(l.begin(), l.end(), text) != l.end();
    });
  }
  std::vector<testbed::WorldBleReports::Call> uploads() { return cloudReports.calls(testbed::WorldBleReports::kBatchReportApi); }
  size_t uploadedRecords() {
    size_t n = 0;
    for (const auto& call : uploads()) n += call.postData["batchDps"].size();
    return n;
  }
  // The phone's frames of `code`, as hex.
  std::vector<std::string> answers(const Channel& c, uint8_t code) {
    std::vector<std::string> out;
    for (const auto& f : c.side->phoneFrames()) {
      if (f[0] == code) out.push_back(vanyxsdk_hexString(f));
    }
    return out;
  }

  // Returns once no cloud call is in flight and what their answers queued on main has run.
  void waitForCloud() {
    for (int quiet = 0; quiet < 3;) {
      testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
      testbed::drainMainQueue();
      quiet = HttpSession::shared()->activeCount() == 0 ? quiet + 1 : 0;
    }
  }

  testbed::WorldBleReports cloudReports{sdk.cloud()};

 private:
  std::mutex lineMutex_;
  std::vector<std::string> lines_;
};

TEST_F(BleHistoryChannelTest, APV0TransferIsCheckedAnsweredAndUploadedUnderTheSessionsDevice) {
  auto c = channelDevice();
  ASSERT_TRUE(c.channel->isBLEChannelDeviceConnect());
  EXPECT_TRUE(isBLEChannelDeviceConnect(VanyxSmartBLEManager::sharedInstance(), keys.uuid));
  ASSERT_TRUE(pacedUntil([&] { return c.side->subscribed(); }));
  c.side->setTransferPV0(twoDpHeader(keys.uuid), twoDpRecords(30), 20);
  appApplyLaunch(VanyxSmartBLEManager::sharedInstance(), keys.uuid);
  ASSERT_TRUE(lineSeen("1 VanyxBLEChannel: F-Stop Successed"));
  ASSERT_TRUE(pacedUntil([&] { return uploadedRecords() == 30; }));
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 VanyxBLEChannel: Transport end", "1 VanyxBLEChannel: F-Stop Successed"}));
  // Header and 5 data packets, each answered 00; the transfer answered 00.
  EXPECT_EQ(answers(c, 0x06), std::vector<std::string>(6, "0600"));
  EXPECT_EQ(answers(c, 0x08), std::vector<std::string>{"0800"});
  const auto calls = uploads();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].version, "1.0");
  EXPECT_EQ(calls[0].postData["devId"], keys.devId);
  EXPECT_EQ(calls[0].postData["gwId"], keys.devId);
  EXPECT_EQ(calls[0].postData["batchDps"][7]["dps"], (Value{{"1", "0007"}, {"2", 7}}));
  EXPECT_FALSE(c.channel->isBusying());
}

// A frame the link takes is answered as written; one the link refuses (its backlog at the bound while the
// device makes no room) is answered as refused, so the channel's caller knows the device never got it.
TEST_F(BleHistoryChannelTest, AFrameTheLinkRefusesIsAnsweredAsRefused) {
  auto c = channelDevice();
  ASSERT_TRUE(pacedUntil([&] { return c.side->subscribed(); }));
  EXPECT_TRUE(c.channel->writeDataString("09 5A 56"));
  ASSERT_TRUE(pacedUntil([&] { return !answers(c, 0x09).empty(); }));

  std::shared_ptr<VanyxBLECharacteristic> filler;
  for (const auto& service : c.link.peripheral->services()) {
    for (const auto& characteristic : service->characteristics()) {
      if (!filler && (characteristic->properties() & 0x04)) filler = characteristic;
    }
  }
  ASSERT_TRUE(filler) << "a characteristic written without response";
  c.link.peer->device().setWriteWithoutResponseCredits(1);
  c.link.peer->device().setCreditReturnDelay(std::chrono::seconds(30));
  auto writer = DispatchQueue::createOnSharedWorkers("filler writer");
  writer->async([filler] {
    for (size_t i = 0; i <= 2 * kBLEWriteBacklogLimit && filler->writeData({0xEE}, nullptr); ++i) {
    }
  });
  writer->sync([] {});
  ASSERT_EQ(VanyxBLELinkWriteBacklog::shared().waitingOn(c.link.peripheral->cbPeripheral()), kBLEWriteBacklogLimit);
  EXPECT_FALSE(c.channel->writeDataString("09 5A 56"));
  c.link.peer->dropConnection();
  settle();
}

TEST_F(BleHistoryChannelTest, APV1TransferInOwnDiscoveryLayoutUploadsEveryPacketsRecords) {
  auto c = channelDevice(HistoryChannelSide::Layout::ownDiscovery);
  EXPECT_FALSE(c.channel->isBLEChannelDeviceConnect());  // 2B10/2B11 are not the session's layout
  c.side->setTransferPV1(twoDpHeader(""), {twoDpRecords(3), twoDpRecords(2)});
  c.channel->appApplyLaunch();  // discovers the channel itself, then asks
  ASSERT_TRUE(lineSeen("1 VanyxBLEChannel: F-Stop Successed"));
  EXPECT_TRUE(c.channel->isBLEChannelDeviceConnect());
  ASSERT_TRUE(pacedUntil([&] { return uploadedRecords() == 5; }));
  // The silence timer after the end posts nothing again.
  advance(11);
  waitForCloud();
  EXPECT_EQ(uploadedRecords(), 5u);
  EXPECT_EQ(uploads()[0].postData["devId"], keys.devId);
}

TEST_F(BleHistoryChannelTest, PacketAndTransferErrorsAreAnsweredAndReported) {
  struct Case {
    HistoryFault fault;
    std::string line;
    std::vector<std::string> packetAnswers;
    std::string endAnswer;
  };
  const std::vector<Case> cases = {
      {HistoryFault::packetWithoutData, "0 VanyxBLEChannel: Illegal pack num", {"0600", "0601", "0600"}, "0800"},
      {HistoryFault::wrongPacketNumber, "0 VanyxBLEChannel: Illegal pack num", {"0600", "0601", "0600"}, "0800"},
      {HistoryFault::wrongLength, "0 VanyxBLEChannel: Illegal length", {"0600", "0602", "0600"}, "0800"},
      {HistoryFault::wrongCrc, "0 VanyxBLEChannel: CRC validate failed", {"0600", "0603", "0600"}, "0800"},
      {HistoryFault::wrongTotalLength, "0 VanyxBLEChannel: Total illegal length", {"0600", "0600", "0600"}, "0801"},
      {HistoryFault::wrongTotalCrc, "0 VanyxBLEChannel: Total CRC validate failed", {"0600", "0600", "0600"}, "0802"},
      {HistoryFault::fStopFailure, "0 VanyxBLEChannel: F-Stop Failed", {"0600", "0600", "0600"}, "0800"},
  };
  auto c = channelDevice();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    c.side->setTransferPV0(twoDpHeader(keys.uuid), twoDpRecords(10), 15);
    c.side->setFault(k.fault, 1);
    const size_t before = c.side->phoneFrames().size();
    c.channel->appApplyLaunch();
    ASSERT_TRUE(lineSeen(k.line));
    ASSERT_TRUE(pacedUntil([&] { return answers(c, 0x08).size() >= 1 && c.side->phoneFrames().size() > before + 3; }));
    std::vector<std::string> packets, ends;
    const auto frames = c.side->phoneFrames();
    for (size_t i = before; i < frames.size(); ++i) {
      if (frames[i][0] == 0x06) packets.push_back(vanyxsdk_hexString(frames[i]));
      if (frames[i][0] == 0x08) ends.push_back(vanyxsdk_hexString(frames[i]));
    }
    EXPECT_EQ(packets, k.packetAnswers);
    EXPECT_EQ(ends, std::vector<std::string>{k.endAnswer});
    flush();
  }
  // A wrong total CRC still uploads the records.
  waitForCloud();
  EXPECT_GE(uploads().size(), 5u);
}

TEST_F(BleHistoryChannelTest, ABusyDeviceIsAskedAgainTenSecondsLaterAndNoDataIsReported) {
  auto c = channelDevice();
  c.side->setMode(HistoryChannelSide::Mode::noData);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(lineSeen("0 VanyxBLEChannel: No Data Report"));
  EXPECT_TRUE(c.channel->isBusying());
  c.channel->appApplyLaunch();  // still busy: nothing written
  flush();
  EXPECT_EQ(c.side->launches(), 1u);
  c.channel->appMandatoryTrans();
  flush();
  EXPECT_EQ(answers(c, 0x09), std::vector<std::string>{"095a56"});

  c.side->setTransferPV0(twoDpHeader(keys.uuid), twoDpRecords(4), 20);
  c.side->setMode(HistoryChannelSide::Mode::busyOnce);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(lineSeen("0 VanyxBLEChannel: Busy"));
  EXPECT_EQ(c.side->launches(), 2u);
  advance(9.5);
  EXPECT_EQ(c.side->launches(), 2u);
  advance(0.6);
  ASSERT_TRUE(pacedUntil([&] { return c.side->launches() == 3; }));
  ASSERT_TRUE(lineSeen("1 VanyxBLEChannel: F-Stop Successed"));
  ASSERT_TRUE(pacedUntil([&] { return uploadedRecords() == 4; }));
}

TEST_F(BleHistoryChannelTest, MissingPacketsStrayChunksAndAnotherDevicesHeader) {
  auto c = channelDevice();
  // 0003 never sent: only 0001 and 0002 are joined (4 records of 3 bytes in packets of 6 bytes).
  c.side->setTransferPV0(twoDpHeader(keys.uuid), twoDpRecords(8), 6);
  c.side->setFault(HistoryFault::skipPacket, 3);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(lineSeen("1 VanyxBLEChannel: Transport end"));
  ASSERT_TRUE(pacedUntil([&] { return uploadedRecords() == 4; }));
  flush();
  // A chunk before the first head is dropped; the second transfer sees none of the first's packets.
  c.side->setTransferPV0(twoDpHeader(keys.uuid), twoDpRecords(2), 6);
  c.side->setFault(HistoryFault::chunkBeforeHead);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(pacedUntil([&] { return uploadedRecords() == 6; }));
  flush();
  waitForCloud();
  EXPECT_EQ(uploadedRecords(), 6u);
  // A header naming another device uploads nothing.
  c.side->setTransferPV0(twoDpHeader("someoneelse00001"), twoDpRecords(2), 6);
  c.side->setFault(HistoryFault::none);
  const size_t ends = answers(c, 0x08).size();
  c.channel->appApplyLaunch();
  ASSERT_TRUE(pacedUntil([&] { return answers(c, 0x08).size() == ends + 1; }));
  flush();
  waitForCloud();
  EXPECT_EQ(uploadedRecords(), 6u);
}

TEST_F(BleHistoryChannelTest, UploadsGoInGroupsOfAHundredAndAFailedGroupWaitsForTheNextTransfer) {
  auto c = channelDevice();
  // A launch while a transfer is still being ended is refused as busy: each next launch waits for the
  // transfer's end answer (08), which the channel writes after the uploads have left.
  auto ended = [&](size_t transfers) { return pacedUntil([&] { return answers(c, 0x08).size() == transfers; }); };
  c.side->setTransferPV0(oneDpHeader(), oneDpRecords(205), 180);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(pacedUntil([&] { return uploads().size() == 3; }));
  ASSERT_TRUE(ended(1));
  std::vector<size_t> sizes;
  for (const auto& call : uploads()) sizes.push_back(call.postData["batchDps"].size());
  std::sort(sizes.begin(), sizes.end());  // the groups' calls run side by side
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 100, 100}));
  flush();

  // The next upload fails: its group goes into the document.
  cloudReports.clearCalls();
  cloudReports.queue(testbed::WorldBleReports::kBatchReportApi, {testbed::WorldBleReports::Outcome::otherCode});
  c.side->setTransferPV0(oneDpHeader(), oneDpRecords(3), 180);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(pacedUntil([&] {
    auto doc = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEChannelOfflineDocument);
    return doc && doc->contains(keys.devId) && (*doc)[keys.devId].size() == 3;
  }));
  ASSERT_TRUE(ended(2));
  flush();
  // The next transfer sends its own records, then the waiting group, which then leaves the document.
  cloudReports.clearCalls();
  c.side->setTransferPV0(oneDpHeader(), oneDpRecords(2), 180);
  c.channel->appApplyLaunch();
  ASSERT_TRUE(pacedUntil([&] { return uploads().size() == 2; }));
  ASSERT_TRUE(pacedUntil([&] {
    auto doc = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEChannelOfflineDocument);
    return !doc || !doc->contains(keys.devId);
  }));
  std::vector<size_t> sizes2;
  for (const auto& call : uploads()) sizes2.push_back(call.postData["batchDps"].size());
  std::sort(sizes2.begin(), sizes2.end());
  EXPECT_EQ(sizes2, (std::vector<size_t>{2, 3}));
}

TEST_F(BleHistoryChannelTest, TwoDevicesTransferringAtOnceDoNotMix) {
  auto first = channelDevice();
  const std::string firstDevId = keys.devId;
  const std::string firstUuid = keys.uuid;
  keys.uuid = "sec0uuid000000000002";
  keys.devId = "vdev0000000000000002";
  auto second = channelDevice();
  // Different descriptors per device: a record read with the other's header would show other DP ids.
  first.side->setTransferPV0(twoDpHeader(firstUuid), twoDpRecords(12), 9);
  second.side->setTransferPV0(
      HistoryChannelSide::header({HistoryChannelSide::descriptors({{7, 4, 3}}), {0x03, Bytes(keys.uuid.begin(), keys.uuid.end())}}),
      twoDpRecords(9), 9);
  first.channel->appApplyLaunch();
  second.channel->appApplyLaunch();
  ASSERT_TRUE(pacedUntil([&] { return uploadedRecords() == 21; }));
  for (const auto& call : uploads()) {
    const bool isFirst = call.postData["devId"] == firstDevId;
    for (const auto& record : call.postData["batchDps"]) {
      EXPECT_EQ(record["dps"].contains("7"), !isFirst) << record.dump();
      EXPECT_EQ(record["dps"].contains("1"), isFirst) << record.dump();
    }
  }
}

// Two history channels transferring and uploading while beacon adverts and heartbeat ticks arrive from
// other threads (run under ThreadSanitizer).
class BleChannelThreadsTest : public BleHistoryChannelTest {};

TEST_F(BleChannelThreadsTest, TransfersUploadsAndBeaconAdvertsRunSideBySide) {
  auto first = channelDevice();
  keys.uuid = "sec0uuid000000000002";
  keys.devId = "vdev0000000000000002";
  auto second = channelDevice();
  first.side->setTransferPV1(twoDpHeader(""), {twoDpRecords(20), twoDpRecords(20)});
  second.side->setTransferPV0(twoDpHeader(keys.uuid), twoDpRecords(60), 30);
  auto beacon = VanyxBLEBeaconManager::shared();
  std::atomic<bool> stop{false};
  std::thread adverts([&] {
    // A plain advert of a device the home does not have: decoded, then dropped at the device look-up.
    const std::string hex = "4980" "0008" "70696474657374 31" "00" "00000001" "011101";
    FrameControlModel control;
    control.dpDataInclude = true;
    control.idInclude = true;
    std::string clean;
    for (char ch : hex) if (ch != ' ') clean.push_back(ch);
    while (!stop) {
      beacon->reportDpData(clean, control, "nosuchbeacondevice", 0);
      beacon->centralManagerDidUpdatePowerState(false);
    }
  });
  beacon->startBleBeaconListening();
  first.channel->appApplyLaunch();
  second.channel->appApplyLaunch();
  const bool done = pacedUntil([&] { return uploadedRecords() == 100; });
  for (int i = 0; i < 4; ++i) advance(30);
  stop = true;
  adverts.join();
  beacon->stopBleBeaconListening();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vanyx::bledispatchtest
