// Stored-record transfers against the simulated Security device's record store: whole reads with progress,
// upload and delete; resuming; refused and faulty frames; silence; stops; the device's own requests; the
// app's delete with its time-out; a second start.
#include "ble_big_data_fixture.h"

#include "foundation/hex.h"

namespace vanyx::bledispatchtest {
namespace {

using StoreFault = SecurityBigDataStore::PackageFault;

TEST_F(BleBigDataTransferTest, AWholeReadReportsProgressUploadsAndDeletes) {
  holdTwoBlocks();
  auto r = read();
  ASSERT_TRUE(ended(r));
  ASSERT_TRUE(pacedUntil([&] { return !store->deleteRequests().empty(); }));
  std::lock_guard lock(r->mutex);
  EXPECT_FALSE(r->error) << r->error->code;
  EXPECT_TRUE(r->result && r->result->is_null());
  EXPECT_TRUE(r->onMain);
  EXPECT_EQ(r->progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));
  EXPECT_EQ(r->upload, (std::vector<int>{100}));
  ASSERT_TRUE(r->records);
  ASSERT_EQ(r->records->size(), 10u);
  EXPECT_EQ((*r->records)[1], (Value{{"dpsTime", "501"}, {"dps", {{"1", true}}}}));
  EXPECT_EQ(store->blockRequests(), (std::vector<int>{0, 1}));
  const auto calls = reports.calls(kBatch);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData["devId"], keys.devId);
  EXPECT_EQ(calls[0].postData["batchDps"].size(), 10u);
  // The data set is deleted on the device, and so is the block cache's record.
  EXPECT_EQ(store->deleteRequests(), (std::vector<uint8_t>{kBigDataType}));
  EXPECT_FALSE(store->holds(kBigDataType));
  EXPECT_FALSE(cached());
}

TEST_F(BleBigDataTransferTest, AReadResumesAtTheNextBlockAndRestartsForAnotherDataSet) {
  SecurityBigDataStore::DataSet set;
  set.data = dataSet(15, 192);  // three blocks
  store->setDataSet(kBigDataType, set);
  SecurityBigDataStore::Switches cut;
  cut.cutBlock = 1;
  cut.cutAfter = 2;
  store->setSwitches(cut);
  auto first = read();
  settle();
  advance(kVanyxBLEBigDataTimeout);
  ASSERT_TRUE(ended(first));
  EXPECT_EQ(first->code(), kVanyxBLEBigDataFailedCode);
  ASSERT_TRUE(cached());
  EXPECT_EQ(cached()->blockIndex, 0);

  store->setSwitches({});
  const size_t deletes = store->deleteRequests().size();
  auto second = read();
  ASSERT_TRUE(ended(second));
  EXPECT_EQ(second->code(), 0);
  EXPECT_EQ(store->blockRequests(), (std::vector<int>{0, 1, 1, 2}));
  // Its delete reaches the device after the success: the next data set is stored once the device handled it.
  ASSERT_TRUE(pacedUntil([&] { return store->deleteRequests().size() > deletes; }));

  // The upload fails: the read fails and keeps every block, so the next read sends no block request.
  set.data = dataSet(15, 192, 900);
  store->setDataSet(kBigDataType, set);
  reports.queue(kBatch, {testbed::WorldBleReports::Outcome::otherCode});
  auto third = read();
  ASSERT_TRUE(ended(third));
  EXPECT_EQ(third->code(), kVanyxBLEBigDataFailedCode);
  // Another data set (another CRC-32) started at block 0.
  EXPECT_EQ(store->blockRequests(), (std::vector<int>{0, 1, 1, 2, 0, 1, 2}));
  ASSERT_TRUE(cached());
  auto fourth = read();
  ASSERT_TRUE(ended(fourth));
  EXPECT_EQ(fourth->code(), 0);
  EXPECT_EQ(store->blockRequests().size(), 7u);
  EXPECT_EQ(reports.calls(kBatch).size(), 3u);
}

TEST_F(BleBigDataTransferTest, SmallRawAndRefusedDataSets) {
  // Nothing stored: success with no block request, no upload and no delete.
  store->setDataSet(kBigDataType, {});
  auto empty = read();
  ASSERT_TRUE(ended(empty));
  EXPECT_EQ(empty->code(), 0);
  EXPECT_TRUE(store->blockRequests().empty());

  // A raw data set goes to the caller unparsed, without upload or delete.
  holdTwoBlocks(kVanyxBLEBigDataRawFlag);
  auto raw = read();
  ASSERT_TRUE(ended(raw));
  {
    std::lock_guard lock(raw->mutex);
    ASSERT_TRUE(raw->result);
    EXPECT_EQ(blesecrettest::bytesOf((*raw->result)["big_data"]), dataSet(10, 128));
    EXPECT_FALSE(raw->records);
  }
  settle();
  EXPECT_TRUE(store->deleteRequests().empty());

  // The device refuses: 146.
  holdTwoBlocks(kVanyxBLEBigDataRefusedFlag);
  auto refused = read();
  ASSERT_TRUE(ended(refused));
  EXPECT_EQ(refused->code(), kVanyxBLEBigDataRefusedCode);
  waitForCloud();
  EXPECT_TRUE(reports.calls(kBatch).empty());
}

TEST_F(BleBigDataTransferTest, EachSilenceFailsTheReadOnceAfterTenSeconds) {
  holdTwoBlocks();
  struct Case {
    const char* name;
    SecurityBigDataStore::Switches switches;
    size_t summaries, blocks, progress;  // what the read reached before the silence
  } cases[4];
  cases[0] = {"summary", {}, 1, 0, 0};
  cases[0].switches.silentSummary = true;
  cases[1] = {"first block", {}, 2, 1, 0};
  cases[1].switches.silentBlock = 0;
  cases[2] = {"packages", {}, 3, 2, 3};
  cases[2].switches.cutBlock = 0;
  cases[2].switches.cutAfter = 3;
  cases[3] = {"second block", {}, 4, 4, 4};
  cases[3].switches.silentBlock = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEBigDataCache::sharedInstance().removeCacheInfoWithUUID(keys.uuid);
    store->setSwitches(c.switches);
    auto r = read();
    ASSERT_TRUE(pacedUntil([&] {
      std::lock_guard lock(r->mutex);
      return store->summaryRequests() == c.summaries && store->blockRequests().size() == c.blocks &&
             r->progress.size() == c.progress;
    }));
    advance(kVanyxBLEBigDataTimeout - 0.5);
    EXPECT_EQ(outcomesOf(r), 0);
    advance(0.5);
    ASSERT_TRUE(ended(r));
    advance(3 * kVanyxBLEBigDataTimeout);
    EXPECT_EQ(outcomesOf(r), 1);
    EXPECT_EQ(r->code(), kVanyxBLEBigDataFailedCode);
  }
  // The device speaks again: the next read goes through (the session dropped the unanswered commands).
  store->setSwitches({});
  auto r = read();
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r->code(), 0);
}

TEST_F(BleBigDataTransferTest, PackagesInAnyOrderOrRepeatedComplete) {
  for (StoreFault fault : {StoreFault::reorder, StoreFault::duplicate, StoreFault::otherBlock}) {
    SCOPED_TRACE(static_cast<int>(fault));
    holdTwoBlocks();
    SecurityBigDataStore::Switches s;
    s.packageFault = fault;
    store->setSwitches(s);
    const size_t deletes = store->deleteRequests().size();
    auto r = read();
    ASSERT_TRUE(ended(r));
    EXPECT_EQ(r->code(), 0);
    // The read's delete reaches the device after the success: the next round's data set is stored only once
    // the device has handled it, or the delete would take that set away.
    ASSERT_TRUE(pacedUntil([&] { return store->deleteRequests().size() > deletes; }));
    std::lock_guard lock(r->mutex);
    ASSERT_TRUE(r->records);
    EXPECT_EQ(r->records->size(), 10u);
    // A repeated value is not reported again; 100 ends the list.
    EXPECT_EQ(r->progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(r->progress.begin(), r->progress.end()));
  }
}

TEST_F(BleBigDataTransferTest, WrongChecksAndImpossibleFieldsFail) {
  struct Case {
    const char* name;
    std::function<void(SecurityBigDataStore::Switches&)> set;
    bool recordRemoved;
  } cases[] = {
      {"wrong CRC-16", [](auto& s) { s.wrongCrc16 = true, s.faultBlock = 1; }, true},
      {"wrong CRC-32", [](auto& s) { s.wrongCrc32 = true; }, true},
      {"length of 2^31", [](auto& s) { s.totalLength = 0x80000000u; }, false},
      {"length above the cap", [](auto& s) { s.totalLength = (1u << 20) + 1; }, false},
      {"block size 0", [](auto& s) { s.blockTotal = 0; }, false},
      {"package length 0", [](auto& s) { s.packageLength = 0; }, false},
      {"another block answered", [](auto& s) { s.wrongBlockIndex = true; }, false},
      {"package index beyond the block", [](auto& s) { s.packageFault = StoreFault::indexBeyond; }, false},
      {"package data too long", [](auto& s) { s.packageFault = StoreFault::dataLonger; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    holdTwoBlocks();
    VanyxBLEBigDataCache::sharedInstance().removeCacheInfoWithUUID(keys.uuid);
    SecurityBigDataStore::Switches s;
    c.set(s);
    store->setSwitches(s);
    auto r = read();
    ASSERT_TRUE(ended(r));
    EXPECT_EQ(r->code(), kVanyxBLEBigDataFailedCode);
    if (c.recordRemoved) { EXPECT_FALSE(cached()); }
  }
  waitForCloud();
  EXPECT_TRUE(reports.calls(kBatch).empty());
  EXPECT_TRUE(store->deleteRequests().empty());
}

TEST_F(BleBigDataTransferTest, AStopEndsTheReadAtTheNextBlockBoundary) {
  holdTwoBlocks();
  SecurityBigDataStore::Switches s;
  s.cutBlock = 0;
  s.cutAfter = 2;
  store->setSwitches(s);
  auto reader = read();
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(reader->mutex);
    return reader->progress.size() == 2;
  }));
  auto stopper = read("stop");
  settle();
  // The stopping call took the read over: the first caller hears at once.
  EXPECT_EQ(reader->code(), kVanyxBLEBigDataFailedCode);
  EXPECT_EQ(outcomesOf(stopper), 0);
  const Bytes data = dataSet(10, 128);
  for (int k = 2; k < 4; ++k) link.peer->sendReport(0x0009, package(0, k, Bytes(data.begin() + 16 * k, data.begin() + 16 * (k + 1))));
  ASSERT_TRUE(ended(stopper));
  EXPECT_EQ(stopper->code(), kVanyxBLEBigDataFailedCode);
  EXPECT_EQ(store->blockRequests(), (std::vector<int>{0}));
  ASSERT_TRUE(cached());
  EXPECT_EQ(cached()->blockIndex, 0);
  // A stop with nothing running ends at once.
  auto idle = read("stop");
  ASSERT_TRUE(ended(idle));
  EXPECT_EQ(idle->code(), kVanyxBLEBigDataFailedCode);
}

TEST_F(BleBigDataTransferTest, ASecondStartAnswersBothCallers) {
  holdTwoBlocks();
  SecurityBigDataStore::Switches s;
  s.silentBlock = 1;
  store->setSwitches(s);
  auto first = read();
  ASSERT_TRUE(pacedUntil([&] { return store->blockRequests().size() == 2; }));
  auto second = read();
  settle();
  EXPECT_EQ(first->code(), kVanyxBLEBigDataFailedCode);
  EXPECT_EQ(store->summaryRequests(), 1u);
  advance(kVanyxBLEBigDataTimeout);
  ASSERT_TRUE(ended(second));
  EXPECT_EQ(outcomesOf(first), 1);
  EXPECT_EQ(outcomesOf(second), 1);
}

TEST_F(BleBigDataTransferTest, TheDevicesOwnRequests) {
  // While idle: a read of the device's type, joined by the app's read.
  holdTwoBlocks();
  SecurityBigDataStore::Switches s;
  s.silentBlock = 1;
  store->setSwitches(s);
  link.peer->sendReport(0x000B, SecurityBigDataStore::syncRequest(kBigDataType, 0));
  ASSERT_TRUE(pacedUntil([&] { return store->blockRequests().size() == 2; }));
  EXPECT_EQ(store->summaryRequests(), 1u);
  auto other = read("start", kBigDataType + 1);
  ASSERT_TRUE(ended(other));
  EXPECT_EQ(other->code(), kVanyxBLEBigDataFailedCode);
  auto joined = read();
  settle();
  {
    std::lock_guard lock(joined->mutex);
    EXPECT_EQ(joined->progress, (std::vector<int>{50}));
  }
  store->setSwitches({});
  advance(kVanyxBLEBigDataTimeout);
  ASSERT_TRUE(ended(joined));
  EXPECT_EQ(joined->code(), kVanyxBLEBigDataFailedCode);

  // Over again, with nothing interrupting: the device's read uploads and deletes by itself.
  link.peer->sendReport(0x000B, SecurityBigDataStore::syncRequest(kBigDataType, 0));
  ASSERT_TRUE(pacedUntil([&] { return !store->deleteRequests().empty(); }));
  EXPECT_EQ(reports.calls(kBatch).size(), 1u);

  // Flag 1: fetched and deleted without parsing or upload.
  holdTwoBlocks();
  link.peer->sendReport(0x000B, SecurityBigDataStore::syncRequest(kBigDataType, 1));
  ASSERT_TRUE(pacedUntil([&] { return store->deleteRequests().size() == 2; }));
  waitForCloud();
  EXPECT_EQ(reports.calls(kBatch).size(), 1u);
  // The mark is gone once the device's read ended: the app reads again.
  holdTwoBlocks();
  auto after = read();
  ASSERT_TRUE(ended(after));
  EXPECT_EQ(after->code(), 0);
}

TEST_F(BleBigDataTransferTest, TheAppsDeleteAndItsTimeOut) {
  auto deletion = [&] {
    auto r = std::make_shared<BigDataRead>();
    deleteBleBigDataChannel(VanyxSmartBLEManager::sharedInstance(), keys.devId,
                            [r] {
                              std::lock_guard lock(r->mutex);
                              ++r->outcomes;
                            },
                            [r](const VanyxError& e) {
                              std::lock_guard lock(r->mutex);
                              r->error = e;
                              ++r->outcomes;
                            });
    return r;
  };
  // Before any summary there is nothing to delete.
  auto early = deletion();
  ASSERT_TRUE(ended(early));
  EXPECT_EQ(early->code(), kVanyxBLEBigDataFailedCode);

  holdTwoBlocks(kVanyxBLEBigDataRawFlag);
  ASSERT_TRUE(ended(read()));
  auto done = deletion();
  ASSERT_TRUE(ended(done));
  EXPECT_EQ(done->code(), 0);
  EXPECT_EQ(store->deleteRequests(), (std::vector<uint8_t>{kBigDataType}));

  SecurityBigDataStore::Switches s;
  s.silentDelete = true;
  store->setSwitches(s);
  auto silent = deletion();
  settle();
  advance(kVanyxBLEBigDataDeleteTimeout);
  ASSERT_TRUE(ended(silent));
  {
    std::lock_guard lock(silent->mutex);
    ASSERT_TRUE(silent->error);
    EXPECT_EQ(silent->error->domain, "VanyxBLEBigDataDomain");
    EXPECT_EQ(silent->error->code, -1);
    EXPECT_EQ(silent->error->message, "Delete BIG Data Time out!");
  }
  advance(kVanyxBLEBigDataDeleteTimeout);
  EXPECT_EQ(outcomesOf(silent), 1);

  // A device without a record.
  auto r = std::make_shared<BigDataRead>();
  postBleBigDataChannel(VanyxSmartBLEManager::sharedInstance(), "no-such-device", Value{{"type", 1}, {"command", "start"}},
                        [r](const Value&) {
                          std::lock_guard lock(r->mutex);
                          ++r->outcomes;
                        },
                        [r](const VanyxError& e) {
                          std::lock_guard lock(r->mutex);
                          r->error = e;
                          ++r->outcomes;
                        });
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r->code(), kVanyxBLEBigDataFailedCode);
}

}  // namespace
}  // namespace vanyx::bledispatchtest

namespace vanyx::bledispatchtest {
namespace {

// A package whose index is one past the block's last is refused where it arrives: the read fails then, not
// at the silence time-out that a block waiting for a package it can never complete would reach.
TEST_F(BleBigDataTransferTest, APackageOnePastTheBlocksLastEndsTheReadAtOnce) {
  holdTwoBlocks();
  SecurityBigDataStore::Switches s;
  s.packageFault = StoreFault::indexBeyond;
  store->setSwitches(s);
  const auto started = Clock::monotonicNow();
  auto r = read();
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r->code(), kVanyxBLEBigDataFailedCode);
  EXPECT_LT(std::chrono::duration<double>(Clock::monotonicNow() - started).count(), kVanyxBLEBigDataTimeout / 2);
  EXPECT_EQ(store->blockRequests().size(), 1u);
}

}  // namespace
}  // namespace vanyx::bledispatchtest
