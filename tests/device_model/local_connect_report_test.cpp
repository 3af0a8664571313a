#include <chrono>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;
using testing_support::cacheDevice;

// The local-connection report against the test cloud, with the debounce driven by the manual clock.
class LocalConnectReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    fixture.cloud().on(std::string(kVanyxLocalConnectReportApi), "1.0",
                       [this](const CloudCall&) { return failing ? CloudReply::fail("SYSTEM_ERROR") : CloudReply::ok(true); });
    VanyxCoreCacheService::sharedInstance().reset();
  }
  void TearDown() override { VanyxCoreCacheService::sharedInstance().reset(); }

  // Reports each id from the main queue, as the BLE and mesh layers do.
  void report(VanyxDeviceOnlineCacheHelper& helper, const std::vector<std::string>& ids) {
    mainQueue()->sync([&] {
      for (const auto& id : ids) helper.reportConnectDevId(id);
    });
  }
  std::vector<CloudCall> reportCalls() const {
    return fixture.cloud().callsTo(std::string(kVanyxLocalConnectReportApi));
  }

  ManualClock clock{std::chrono::system_clock::now()};
  testbed::SdkFixture fixture;
  std::atomic<bool> failing{false};
};

TEST_F(LocalConnectReportTest, WaitingIdsGoOutInSlicesOfFiftyAfterTheDebounce) {
  VanyxDeviceOnlineCacheHelper helper(false, true);
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) {
    ids.push_back(fmt::format("dev{:03}", i));
    cacheDevice({.devId = ids.back()});
  }
  report(helper, std::vector<std::string>(ids.begin(), ids.begin() + 60));
  clock.advance(std::chrono::milliseconds(900));
  report(helper, std::vector<std::string>(ids.begin() + 60, ids.end()));
  report(helper, {"dev000", "uncached", ""});  // repeats, unknown and empty ids add nothing
  clock.advance(std::chrono::milliseconds(900));
  testbed::drainMainQueue();
  EXPECT_TRUE(reportCalls().empty()) << "each new id pushes the batch back by a second";

  clock.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(testbed::waitUntil([&] { return helper.finishedReportIds().size() == 120; }));
  auto calls = reportCalls();
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> sent;
  std::vector<size_t> sizes;
  for (const auto& call : calls) {
    EXPECT_TRUE(call.signatureValid);
    EXPECT_EQ(call.version, "1.0");
    sizes.push_back(call.postData["devIds"].size());
    for (const auto& id : call.postData["devIds"]) sent.push_back(id.get<std::string>());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{20, 50, 50}));
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, ids);
  EXPECT_TRUE(helper.waitingReportIds().empty());

  // A reported device is not reported again until it is forgotten.
  report(helper, {"dev001"});
  clock.advance(std::chrono::seconds(2));
  testbed::drainMainQueue();
  EXPECT_EQ(reportCalls().size(), 3u);
}

TEST_F(LocalConnectReportTest, FailedReportsWaitForTheNextBatchAndSwitchedOffReportsNothing) {
  VanyxDeviceOnlineCacheHelper helper(false, true);
  cacheDevice({.devId = "a"});
  cacheDevice({.devId = "b"});
  failing = true;
  report(helper, {"a"});
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(testbed::waitUntil([&] { return reportCalls().size() == 1; }));
  testbed::drainMainQueue();
  EXPECT_EQ(helper.waitingReportIds(), std::vector<std::string>{"a"});

  failing = false;
  report(helper, {"b"});
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(testbed::waitUntil([&] { return helper.finishedReportIds().size() == 2; }));
  EXPECT_EQ(reportCalls().back().postData["devIds"], (Value{"a", "b"}));

  VanyxDeviceOnlineCacheHelper off(false, false);
  report(off, {"a"});
  clock.advance(std::chrono::seconds(2));
  testbed::drainMainQueue();
  EXPECT_EQ(reportCalls().size(), 2u);
}

}  // namespace
}  // namespace vanyx
