// Batches of cloud calls against the test cloud: progress values, the serial stop at the first failure, the
// concurrent progress by index, the 20 s bound on the manual clock, empty and foreign lists.
#include "ble_report_fixture.h"

#include "ble/report/smart_batch_request.h"

namespace vanyx::blemanagertest {
namespace {

// What one run reported: progress values (with how many calls the cloud had seen at each) and the outcome.
struct BatchRecord {
  std::mutex mutex;
  std::vector<int> progress;
  std::vector<size_t> seenAtProgress;
  std::optional<std::pair<Value, VanyxSmartGeneralRequestList>> outcome;
  int outcomes = 0;
  bool callbackOnMain = false;
};

class BleBatchRequestTest : public BleReportTest {
 protected:
  VanyxSmartGeneralRequestList calls(size_t n, const char* api = kBatch) {
    VanyxSmartGeneralRequestList list;
    for (size_t i = 0; i < n; ++i) {
      list.push_back(VanyxSmartGeneralRequest::createRequestWithApiName(
          api, Value{{"devId", "dev-batch"}, {"batchDps", Value::array()}, {"gwId", "dev-batch"}, {"n", i}}, "1.0",
          nullptr, nullptr));
    }
    return list;
  }
  std::shared_ptr<BatchRecord> start(const std::shared_ptr<VanyxSmartBatchRequest>& batch, int64_t type) {
    auto record = std::make_shared<BatchRecord>();
    batch->startWithRequestType(
        type,
        [record](const Value& results, const VanyxSmartGeneralRequestList& failed) {
          std::lock_guard lock(record->mutex);
          record->outcome.emplace(results, failed);
          record->callbackOnMain = isMainThread();
          ++record->outcomes;
        },
        [this, record](float p) {
          std::lock_guard lock(record->mutex);
          record->progress.push_back(static_cast<int>(p));
          record->seenAtProgress.push_back(reports.calls(kBatch).size() + reports.calls(kSingle).size());
        });
    return record;
  }
  bool ended(const std::shared_ptr<BatchRecord>& record) {
    return pacedUntil([&] {
      std::lock_guard lock(record->mutex);
      return record->outcome.has_value();
    });
  }
};

TEST_F(BleBatchRequestTest, SerialRunsReportProgressBeforeEachCall) {
  for (size_t n : {4u, 3u}) {
    SCOPED_TRACE(n);
    reports.clearCalls();
    auto batch = VanyxSmartBatchRequest::initWithRequestArray(calls(n));
    ASSERT_TRUE(batch);
    auto record = start(batch, kVanyxSmartBatchSerial);
    ASSERT_TRUE(ended(record));
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->progress, n == 4 ? (std::vector<int>{25, 50, 75, 100}) : (std::vector<int>{33, 66, 100}));
    // Progress i comes when exactly i calls reached the cloud.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(record->seenAtProgress[i], i);
    EXPECT_EQ(record->outcome->first.size(), n);
    EXPECT_TRUE(record->outcome->second.empty());
    EXPECT_FALSE(record->callbackOnMain);
    // The calls went out in list order with their post data.
    const auto seen = reports.calls(kBatch);
    ASSERT_EQ(seen.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i].postData.value("n", -1), static_cast<int>(i));
  }
}

TEST_F(BleBatchRequestTest, SerialRunStopsAtTheFirstFailure) {
  reports.queue(kBatch, {Outcome::success, Outcome::otherCode, Outcome::success});
  auto list = calls(3);
  auto record = start(VanyxSmartBatchRequest::initWithRequestArray(list), kVanyxSmartBatchSerial);
  ASSERT_TRUE(ended(record));
  waitForCloud();
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->outcome->first.size(), 1u);
  ASSERT_EQ(record->outcome->second.size(), 1u);
  EXPECT_EQ(record->outcome->second[0], list[1]);
  EXPECT_EQ(reports.calls(kBatch).size(), 2u);
  EXPECT_EQ(record->outcomes, 1);
}

TEST_F(BleBatchRequestTest, ConcurrentRunReportsEachCallsProgressByItsIndex) {
  // Call 0 goes to an API that stays silent until released, so it answers last.
  reports.queue(kSingle, {Outcome::silence});
  auto list = calls(1, kSingle);
  for (auto& c : calls(3)) list.push_back(c);
  auto record = start(VanyxSmartBatchRequest::initWithRequestArray(list), 1);
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(record->mutex);
    return record->progress.size() == 3 && reports.silentCount() == 1;
  }));
  reports.releaseSilent();
  ASSERT_TRUE(ended(record));
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->progress.back(), 25);
  auto sorted = record->progress;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(record->outcome->first.size(), 4u);
  EXPECT_TRUE(record->callbackOnMain);
}

TEST_F(BleBatchRequestTest, AnAnswerAfterTheBoundIsIgnored) {
  for (int64_t type : {kVanyxSmartBatchSerial, int64_t{1}}) {
    SCOPED_TRACE(type);
    reports.clearCalls();
    reports.queue(kBatch, {Outcome::silence});
    auto record = start(VanyxSmartBatchRequest::initWithRequestArray(calls(2)), type);
    // The bound moves on only once the other call's answer is taken: run together, both calls' bounds
    // started at once, and a clock moved past them while that answer is still on its way times it out too.
    ASSERT_TRUE(testbed::waitUntil([&] {
      std::lock_guard lock(record->mutex);
      return reports.silentCount() == 1 && record->progress.size() == 1;
    }));
    clock.advanceSeconds(kVanyxSmartBatchCallBound);
    ASSERT_TRUE(ended(record));
    reports.releaseSilent();
    waitForCloud();
    settle();
    std::lock_guard lock(record->mutex);
    // The silent call is in neither list, and its late answer changed nothing.
    EXPECT_EQ(record->outcome->first.size(), 1u);
    EXPECT_TRUE(record->outcome->second.empty());
    EXPECT_EQ(record->outcomes, 1);
  }
}

TEST_F(BleBatchRequestTest, EmptyAndForeignLists) {
  for (int64_t type : {kVanyxSmartBatchSerial, int64_t{1}}) {
    auto record = start(VanyxSmartBatchRequest::initWithRequestArray(VanyxSmartGeneralRequestList{}), type);
    ASSERT_TRUE(ended(record));
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->outcome->first.empty());
    EXPECT_TRUE(record->outcome->second.empty());
    EXPECT_TRUE(record->progress.empty());
  }
  std::vector<std::shared_ptr<VanyxSmartRequest>> mixed{calls(1)[0], std::make_shared<VanyxSmartRequest>()};
  EXPECT_FALSE(VanyxSmartBatchRequest::initWithRequestArray(mixed));
  EXPECT_FALSE(VanyxSmartBatchRequest::initWithRequestArray(VanyxSmartGeneralRequestList{nullptr}));
  EXPECT_EQ(reports.calls(kBatch).size(), 0u);
}

}  // namespace
}  // namespace vanyx::blemanagertest

namespace vanyx::blemanagertest {
namespace {

// A concurrent run lists the calls that failed; a cancel ends the calls in flight, which then count as
// failed; a call object that is gone when its answer comes runs the caller's block only.
TEST_F(BleBatchRequestTest, FailedCancelledAndOrphanedCallsOfAConcurrentRun) {
  {
    SCOPED_TRACE("one call of three fails");
    reports.queue(kBatch, {Outcome::success, Outcome::otherCode, Outcome::success});
    auto list = calls(3);
    auto record = start(VanyxSmartBatchRequest::initWithRequestArray(list), 1);
    ASSERT_TRUE(ended(record));
    waitForCloud();
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->outcome->first.size(), 2u);
    ASSERT_EQ(record->outcome->second.size(), 1u);
    EXPECT_EQ(reports.calls(kBatch).size(), 3u);
    // The failed one is the call the cloud refused, whatever order the answers came in.
    const auto refused = std::find(list.begin(), list.end(), record->outcome->second[0]);
    ASSERT_NE(refused, list.end());
    EXPECT_EQ(record->outcomes, 1);
  }
  {
    SCOPED_TRACE("cancelled while in flight");
    reports.clearCalls();
    reports.queue(kBatch, {Outcome::silence, Outcome::silence});
    auto list = calls(2);
    auto batch = VanyxSmartBatchRequest::initWithRequestArray(list);
    auto record = start(batch, 1);
    ASSERT_TRUE(testbed::waitUntil([&] { return reports.silentCount() == 2; }));
    batch->cancelAllRequest();
    ASSERT_TRUE(ended(record));
    reports.releaseSilent();
    waitForCloud();
    settle();
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->outcome->first.empty());
    EXPECT_EQ(record->outcome->second.size(), 2u);
    EXPECT_EQ(record->outcomes, 1);
  }
  {
    SCOPED_TRACE("the call object gone before its answer");
    reports.clearCalls();
    reports.queue(kBatch, {Outcome::silence});
    auto stored = std::make_shared<std::atomic<int>>(0);
    auto caller = std::make_shared<std::atomic<int>>(0);
    auto call = VanyxSmartGeneralRequest::createRequestWithApiName(
        kBatch, Value{{"devId", "dev-batch"}, {"batchDps", Value::array()}, {"gwId", "dev-batch"}}, "1.0",
        [stored](const Value&) { ++*stored; }, [stored](const VanyxError&) { ++*stored; });
    call->startWithSuccess([caller](const Value&) { ++*caller; }, [caller](const VanyxError&) { ++*caller; });
    ASSERT_TRUE(testbed::waitUntil([&] { return reports.silentCount() == 1; }));
    call.reset();
    reports.releaseSilent();
    ASSERT_TRUE(pacedUntil([&] { return caller->load() == 1; }));
    waitForCloud();
    settle();
    EXPECT_EQ(stored->load(), 0);
    EXPECT_EQ(caller->load(), 1);
  }
}

}  // namespace
}  // namespace vanyx::blemanagertest
