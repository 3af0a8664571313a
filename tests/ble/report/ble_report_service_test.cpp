// The BLE DP report service and the manager's report family against the test cloud's report APIs, on the
// manual clock.
#include <atomic>
#include <thread>

#include "ble/manager/smart_ble_device.h"
#include "ble_report_fixture.h"
#include "device/smart_device.h"
#include "device_model/device_errors.h"
#include "foundation/error.h"
#include "foundation/time_util.h"

namespace vanyx::blemanagertest {
namespace {

// Ten digits are taken as seconds and gain three zeros, thirteen pass through unchanged, and the
// other shapes tried here (empty, absent, twelve digits, a letter among digits) give the server's
// time.
TEST(BleReportTimeTest, ReportTimesAreMillisecondsOrTheServerTimeInWholeSeconds) {
  ManualClock clock;
  // Read once and compared with several later results, so the time must stand still during the
  // test. The floor drops the fraction before "000" is added: 1700000000.7 would become
  // "1700000000000".
  const std::string now = std::to_string(static_cast<int64_t>(std::floor(vanyxsdk_serverTimeIntervalSince1970()))) + "000";
  struct Case {
    std::optional<std::string> given;
    std::string expected;
  };
  const Case cases[] = {
      {"1700000000", "1700000000000"}, {"1700000000123", "1700000000123"}, {"", now},
      {std::nullopt, now},             {"170000000012", now},              {"17000000001x", now},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxBLEReportService::_correctReportDpsTime(c.given), c.expected) << c.given.value_or("(none)");
  }
}

class BleReportServiceTest : public BleReportTest {};

// The steps form one timeline and can't be reordered or run alone, because a passed value of DP 2
// is what the following steps are measured against.
TEST_F(BleReportServiceTest, TheUploadLimitFollowsTheSchemaRulesOnTheClockAndIsSharedByOneDeviceId) {
  reportDevice("limit1");
  auto service = VanyxBLEReportService::initWithDevId("limit1");
  // Both services are built directly for the same id, as the manager would hand out one shared
  // service per key. What one records must reach the other through state outside the instance.
  auto twin = VanyxBLEReportService::initWithDevId("limit1");
  struct Step {
    double after;  // seconds moved before the report
    Value dps;
    Value expected;
    const char* what;
  };
  // DP 2 has a frequency of 1000 ms. Value 7 passes at 0 s and is held at 0.5 s; value 8 passes at
  // 0.6 s because it differs, and again at 1.8 s, 1.2 s after its last upload. At 2.0 s it is only
  // 0.2 s old and would be held alone, but DP 1 is due and takes it along.
  const Step steps[] = {
      {0, Value{{"1", true}}, Value{{"1", true}}, "no rules: passes"},
      {0, Value{{"3", 5}}, Value::object(), "cloudless alone: held back"},
      {0, Value{{"1", false}, {"3", 5}}, Value{{"1", false}, {"3", 5}}, "cloudless with a rule-free DP: all go"},
      {0, Value{{"2", 7}}, Value{{"2", 7}}, "first value of a limited DP"},
      {0.5, Value{{"2", 7}}, Value::object(), "same value within the frequency"},
      {0.1, Value{{"2", 8}}, Value{{"2", 8}}, "another value within it"},
      {1.2, Value{{"2", 8}}, Value{{"2", 8}}, "same value after the frequency"},
      {0, Value{{"6", 1}}, Value{{"6", 1}}, "an extension that is no JSON has no rules"},
      {0.2, Value{{"2", 8}, {"1", true}}, Value{{"2", 8}, {"1", true}}, "mixed: the due DP carries the held one"},
  };
  for (const auto& s : steps) {
    clock.advanceSeconds(s.after);
    // A held-back report is an empty object, while a missing result becomes JSON null through
    // value_or. The two compare unequal, so a step expecting "held back" can't pass on a missing
    // result.
    EXPECT_EQ(service->_uploadDpsFromReportDps(s.dps, std::string("limit1")).value_or(Value()), s.expected) << s.what;
  }
  // The mixed report recorded DP 2 now: the other service of the id holds the same value back.
  EXPECT_EQ(twin->_uploadDpsFromReportDps(Value{{"2", 8}}, std::string("limit1")).value_or(Value()), Value::object());
  EXPECT_FALSE(service->_uploadDpsFromReportDps(Value{{"2", 8}}, std::nullopt)) << "no device id";
}

// The collecting time runs from the first report and a second one does not restart it: reports at
// 0 s and 1.0 s leave together at 3.0 s, with nothing sent at 2.9 s.
TEST_F(BleReportServiceTest, OrdinaryReportsAreBatchedForThreeSecondsAndLateOnesGetTheirOwnTimer) {
  reportDevice("batch1");
  manager().reportDps(Value{{"1", true}}, "batch1", "1700000000", 6, 0);
  moveClock(1.0);
  manager().reportDps(Value{{"2", 40}}, "batch1", "", 6, 0);
  moveClock(1.9);
  EXPECT_TRUE(reports.calls(kBatch).empty()) << "still collecting";
  // Queued before the clock reaches 3.0 s, because the call leaves on that move. The unanswered
  // call keeps the batch in flight for the steps below.
  reports.queue(kBatch, {Outcome::silence});
  moveClock(0.1);
  ASSERT_TRUE(cloudSaw(kBatch, 1));
  auto call = reports.calls(kBatch)[0];
  EXPECT_EQ(call.version, "1.0");
  EXPECT_EQ(call.postData.value("devId", ""), "batch1");
  EXPECT_EQ(call.postData.value("gwId", ""), "batch1");
  ASSERT_EQ(call.postData["batchDps"].size(), 2u);
  EXPECT_EQ(call.postData["batchDps"][0], (Value{{"dpsTime", "1700000000000"}, {"dps", {{"1", true}}}}));
  EXPECT_EQ(call.postData["batchDps"][1]["dps"], (Value{{"2", 40}}));
  // This report came without a time and got the current one, so only the length of a millisecond
  // time is checked.
  EXPECT_EQ(call.postData["batchDps"][1]["dpsTime"].get<std::string>().size(), 13u);
  // While the call is open a report waits; 3 s after the answer it goes out on its own.
  auto service = manager().reportService();
  ASSERT_TRUE(service);
  manager().reportDps(Value{{"1", false}}, "batch1", "", 6, 0);
  testbed::drainMainQueue();
  EXPECT_EQ(service->waitingEntries(), 1u);
  // Longer than the 3 s collecting time, which shows that the waiting report has no running timer
  // that could send it past the open call.
  moveClock(5.0);
  EXPECT_EQ(reports.calls(kBatch).size(), 1u) << "nothing new while the first call is open";
  reports.releaseSilent();
  // The answer must be handled before the clock moves again, since the late report's 3 s start
  // there. Moving earlier would let part of the 2.9 s pass before the timer exists.
  ASSERT_TRUE(answered(service));
  moveClock(2.9);
  EXPECT_EQ(reports.calls(kBatch).size(), 1u);
  moveClock(0.1);
  ASSERT_TRUE(cloudSaw(kBatch, 2));
  EXPECT_EQ(reports.calls(kBatch)[1].postData["batchDps"].size(), 1u);
  ASSERT_TRUE(answered(service));
  EXPECT_FALSE(service->hasReportTimer());
  EXPECT_TRUE(stored(0).empty()) << "answered batches leave nothing offline";
  EXPECT_TRUE(VanyxBLEDPDataCache::sharedInstance()->pendingBatches().empty());
}

// Two roads lead offline: a report made without a network is stored at once, and a batch the cloud
// refuses is stored after its answer. The storage type goes with the batch version here, 1 for
// "2.0" and 0 for "1.0".
TEST_F(BleReportServiceTest, UnreachableReportsAndFailedBatchesGoOfflineUnderTheirType) {
  reportDevice("plain1");
  reportDevice("blefirst1", 1024 | 1, 3);
  reportDevice("wififirst1", 1024 | 1, 1);
  setReachable(false);
  manager().reportDps(Value{{"1", true}}, "plain1", "1700000001", 6, 0);
  testbed::drainMainQueue();
  auto service = manager().reportService();
  EXPECT_FALSE(service->hasReportTimer()) << "no timer for an unreachable network";
  EXPECT_EQ(stored(0)["plain1"], (Value::array({Value{{"dpsTime", "1700000001000"}, {"dps", {{"1", true}}}}})));
  setReachable(true);
  struct Case {
    const char* devId;
    const char* version;
    int type;
  };
  // The same value 9 of the limited DP 2 passes for all three devices because the upload limit is
  // kept per device id.
  for (const Case c : {Case{"blefirst1", "2.0", 1}, Case{"wififirst1", "1.0", 0}, Case{"plain1", "1.0", 0}}) {
    // Counted relative to what is there already: "plain1" still holds its entry from the
    // unreachable part and goes from 1 to 2, while a device without entries falls back to an empty
    // array and goes from 0 to 1.
    const size_t before = stored(c.type).value(c.devId, Value::array()).size();
    // The call list keeps growing over the loop, so the wait is for one call more than before; a
    // fixed count would be met by an earlier device's call.
    const size_t calls = reports.calls(kBatch).size();
    reports.queue(kBatch, {Outcome::otherCode});
    manager().reportDps(Value{{"2", 9}}, c.devId, "", 6, 0);
    moveClock(3.0);
    ASSERT_TRUE(cloudSaw(kBatch, calls + 1)) << c.devId;
    EXPECT_EQ(reports.calls(kBatch).back().version, c.version) << c.devId;
    ASSERT_TRUE(answered(manager().reportService()));
    EXPECT_EQ(stored(c.type)[c.devId].size(), before + 1) << c.devId;
  }
}

// Capability and first channel choose the route together. First channel 3 gives version "4.0" with
// capability 1024 | 2 but stays at "1.0" with 1024 alone, and first channel 1 with 1024 | 2
// switches to the filter API.
TEST_F(BleReportServiceTest, SingleCallsFollowTheApiTableAndAFailedQueryReachesOnlyTheCaller) {
  struct Case {
    const char* devId;
    uint64_t capability;
    uint64_t first;
    const char* api;
    const char* version;
  };
  const Case cases[] = {
      {"single-nb", 1, 0, kSingle, "1.0"},
      {"single-ble", 1024, 3, kSingle, "1.0"},
      {"single-bf", 1024 | 2, 3, kSingle, "4.0"},
      {"single-wf", 1024 | 2, 1, kFilter, "1.0"},
  };
  for (const auto& c : cases) {
    reportDevice(c.devId, c.capability, c.first);
    auto service = manager()._fetchReportServiceWithKeyId(c.devId);
    const auto route = service->route();
    EXPECT_EQ(route.singleApi, c.api) << c.devId;
    EXPECT_EQ(route.singleVersion, c.version) << c.devId;
    // The batch version follows from the single one: "4.0" pairs with "2.0", the rest of the table
    // with "1.0".
    EXPECT_EQ(route.batchVersion, std::string(c.version) == "4.0" ? "2.0" : "1.0") << c.devId;
  }
  // A query answer (type 1): one call with "type" "query", its failure to the caller and not kept.
  reports.queue(kSingle, {Outcome::otherCode});
  std::atomic<int> failed{0};
  std::string reason;
  manager()._fetchReportServiceWithKeyId("single-nb")
      ->reportDps(Value{{"1", true}}, "", std::string("1700000002"), 6, 1, [](const Value&) {},
                  [&](const VanyxError& error) {
                    // Written before the counter goes up. The test reads the text only after it
                    // has seen the atomic at 1, so the handler may run on another thread without a
                    // lock.
                    reason = error.failureReason();
                    ++failed;
                  });
  ASSERT_TRUE(testbed::waitUntil([&] { return failed.load() == 1; }, std::chrono::seconds(20)));
  auto call = reports.calls(kSingle).back();
  EXPECT_EQ(call.postData.value("type", ""), "query");
  EXPECT_EQ(call.postData.value("dpsTime", ""), "1700000002000");
  EXPECT_EQ(reason, "SERVICE_BUSY");
  // An ordinary report's failed batch would be stored under type 0; a failed query must leave
  // nothing there.
  EXPECT_TRUE(stored(0).empty());
}

// What the device cache announces to the app.
class DpsListener : public VanyxSmartDeviceDelegate {
 public:
  // The lock lets the device cache announce from another thread while the test polls.
  void dpsUpdate(VanyxSmartDevice&, const Value& dps) override {
    std::lock_guard lock(mutex);
    updates.push_back(dps);
  }
  // Returns a copy, so the caller can look at the list while further updates arrive.
  std::vector<Value> seen() {
    std::lock_guard lock(mutex);
    return updates;
  }
  std::mutex mutex;
  std::vector<Value> updates;
};

// The modes behave as bits: 2 reaches the device cache, 4 the cloud, and 6 = 2 | 4 both.
TEST_F(BleReportServiceTest, ModesChooseTheDeviceCacheTheCloudOrBothAndPerDpTimesMakeOneStageEach) {
  reportDevice("modes1");
  auto device = VanyxSmartDevice::deviceWithDeviceId("modes1");
  auto listener = std::make_shared<DpsListener>();
  device->setDelegate(listener);
  manager().reportDps(Value{{"1", true}}, "modes1", "", 2, 0);
  moveClock(3.0);
  // The absence of a call proves something only once the collecting time has passed and no cloud
  // work is left.
  waitForCloud();
  EXPECT_TRUE(reports.calls(kBatch).empty()) << "mode 2: local only";
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return !listener->seen().empty();
  }, std::chrono::seconds(10)));
  EXPECT_EQ(listener->seen().back(), (Value{{"1", true}}));
  manager().reportDps(Value{{"2", 11}}, "modes1", "", 4, 0);
  moveClock(3.0);
  ASSERT_TRUE(cloudSaw(kBatch, 1));
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("modes1")->dps().value("2", 0), 0)
      << "mode 4: cloud only";
  // Without this wait the next report could meet an open batch call and start its 3 s only after
  // the answer, so the clock move below would come too early.
  ASSERT_TRUE(answered(manager().reportService()));
  // Per-DP times: two distinct times, two entries of one batch.
  manager().reportDpsWithTimeMap(Value{{"1", false}, {"2", 12}, {"4", "0a0b"}}, "modes1",
                                 Value{{"1", "1700000100"}, {"2", "1700000100"}, {"4", "1700000200"}}, 6, 0);
  moveClock(3.0);
  ASSERT_TRUE(cloudSaw(kBatch, 2));
  const Value batch = reports.calls(kBatch).back().postData["batchDps"];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], (Value{{"dpsTime", "1700000100000"}, {"dps", {{"1", false}, {"2", 12}}}}));
  EXPECT_EQ(batch[1], (Value{{"dpsTime", "1700000200000"}, {"dps", {{"4", "0a0b"}}}})) << "raw DP as sent";
}

TEST_F(BleReportServiceTest, TheReportCheckKeepsWifiReachableDualModeDevicesFromReportingTwice) {
  // Without a session any id reports (also one the cache lacks).
  EXPECT_TRUE(manager()._preCheckCanBeReportBleDpsWithDevId("not-cached"));
  EXPECT_FALSE(manager()._preCheckCanBeReportBleDpsWithDevId(""));
  // Set after the checks without a session and before the loop, where the first channel alone then
  // decides: 1 is refused, 3 may report.
  VanyxMessageHandleService::sharedInstance().handleConnectState(2, std::nullopt);  // MQTT has network
  for (uint64_t first : {uint64_t{1}, uint64_t{3}}) {
    const std::string devId = "dual" + std::to_string(first);
    auto model = reportDevice(devId, 1024 | 1, first);
    // The session gets the cached model's uuid, which links it to the device id passed to the
    // check.
    auto device = VanyxBLEDeviceInfo::initWithUUID(model->uuid(), "");
    device->updateFields([](VanyxBLEDeviceFields& f) { f.state = 3; });
    registry().addDeviceInfo(device);
    // Hides the fixture's member of the same name inside the loop; the test cloud's calls can't be
    // reached by that name here.
    const bool reports = first == 3;
    EXPECT_EQ(manager()._preCheckCanBeReportBleDpsWithDevId(devId), reports) << "first channel " << first;
    manager().reportDps(Value{{"1", true}}, devId, "", 4, 0);
    // A refused report stops before a service is made for its key, so the dictionary shows whether
    // the check was applied on the reporting road too.
    EXPECT_EQ(manager().reportServiceDic().count(devId), reports ? 1u : 0u);
  }
}

TEST_F(BleReportServiceTest, OneKeyHasOneServiceAlsoFromTwoThreads) {
  auto first = manager()._fetchReportServiceWithKeyId("key1");
  EXPECT_EQ(manager()._fetchReportServiceWithKeyId("key1"), first);
  EXPECT_FALSE(manager()._fetchReportServiceWithKeyId(""));
  // Only the first fetch of a key can race to create its service, so each round uses a new key.
  for (int round = 0; round < 20; ++round) {
    const std::string key = "race" + std::to_string(round);
    std::shared_ptr<VanyxBLEReportService> a, b;
    std::thread one([&] { a = manager()._fetchReportServiceWithKeyId(key); });
    std::thread two([&] { b = manager()._fetchReportServiceWithKeyId(key); });
    one.join();
    two.join();
    EXPECT_EQ(a, b) << key;
  }
}

// The two publishes share one batch but stay separate entries, and the single cloud answer
// completes both callers.
TEST_F(BleReportServiceTest, AVirtualDevicesPublishIsReportedAndTheCallerHearsOnce) {
  reportDevice("virt1", 1024, 0, "v");
  auto device = VanyxSmartDevice::deviceWithDeviceId("virt1");
  ASSERT_TRUE(device);
  std::atomic<int> successes{0}, failures{0};
  VanyxError failure;
  device->publishDps(Value{{"1", true}, {"5", true}}, [&] { ++successes; }, [&](const VanyxError&) { ++failures; });
  device->publishDps(Value{{"5", nullptr}}, [&] { ++successes; }, [&](const VanyxError&) { ++failures; });
  moveClock(3.0);
  ASSERT_TRUE(cloudSaw(kBatch, 1));
  const Value batch = reports.calls(kBatch)[0].postData["batchDps"];
  ASSERT_EQ(batch.size(), 2u) << batch.dump();
  EXPECT_EQ(batch[0]["dps"], (Value{{"1", true}})) << "the write-only DP with a value dropped";
  EXPECT_EQ(batch[1]["dps"], (Value{{"5", nullptr}})) << "the write-only DP with null kept";
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return successes.load() == 2;
  }, std::chrono::seconds(20)));
  // The cloud failing: the caller hears of it once, with the virtual road's operation code.
  reports.queue(kBatch, {Outcome::otherCode});
  device->publishDps(Value{{"1", false}}, [&] { ++successes; }, [&](const VanyxError& e) {
    failure = e;
    ++failures;
  });
  moveClock(3.0);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return failures.load() == 1;
  }, std::chrono::seconds(20)));
  // Gives a repeated callback time to show itself before the counts are compared; the wait above
  // ends at the first failure.
  moveClock(10.0);
  waitForCloud();
  EXPECT_EQ(successes.load(), 2);
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(failure.userInfo.value(std::string(VanyxErrorDpEventOptCodeKey), 0), 101);
  EXPECT_EQ(failure.failureReason(), "SERVICE_BUSY");
  EXPECT_EQ(stored(0)["virt1"].size(), 1u) << "filed offline before the caller heard";
}

}  // namespace
}  // namespace vanyx::blemanagertest

namespace vanyx::blemanagertest {
namespace {

// A beacon report goes straight to the single-report API: the call arrives without the clock being
// moved, so no 3 s batch is involved.
TEST_F(BleReportServiceTest, BeaconReportsGoUpAsVersionThreeWithTheirSerialAndAFailureIsKeptOffline) {
  reportDevice("beacon1");
  auto service = VanyxBLEReportService::initWithDevId("beacon1");
  reports.queue(kSingle, {Outcome::otherCode});
  std::atomic<int> completed{0};
  // The completion runs although the cloud refuses the call; it says that the attempt is over, not
  // that the report arrived.
  service->reportBeaconCloudDps(Value{{"1", true}}, std::string("1700000400"), 0, "7", [&] { ++completed; });
  ASSERT_TRUE(cloudSaw(kSingle, 1));
  const auto call = reports.calls(kSingle)[0];
  EXPECT_EQ(call.version, "3.0");
  // Comparing the whole object also proves which keys are absent, such as "type". The ten-digit
  // time stays in seconds here, unlike in the ordinary reports.
  EXPECT_EQ(call.postData, (Value{{"devId", "beacon1"}, {"dps", {{"1", true}}}, {"dpsTime", "1700000400"}, {"sn", "7"}}))
      << "the time as given, no report type";
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    // Waits for both effects together, so the test does not depend on whether the callback or the
    // offline entry comes first.
    return completed.load() == 1 && stored(0).value("beacon1", Value::array()).size() == 1;
  }, std::chrono::seconds(20)));
  // The offline entry keeps the ten-digit time as given and does not carry the serial.
  EXPECT_EQ(stored(0)["beacon1"][0], (Value{{"dpsTime", "1700000400"}, {"dps", {{"1", true}}}}));
  // The local part: the device cache, with a ten-digit time taken as milliseconds.
  service->reportBeaconDps(Value{{"2", 21}}, "", std::string("1700000500"), 2, 0, "8", false);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("beacon1")->dps().value("2", 0) == 21;
  }, std::chrono::seconds(10)));
  // The one call is the failed report from above. The check comes after the cache shows 21, when
  // the local part has taken effect.
  EXPECT_EQ(reports.calls(kSingle).size(), 1u) << "mode 2 sends nothing";
}

}  // namespace
}  // namespace vanyx::blemanagertest
