// Beacon DP reports on their way to the local cache and the HTTPS test cloud: the decoders of both
// generations, the API and version of the report, the schema check with raw DPs kept as given, the per-DP
// upload limit ("frequency", "cloudless"), the shared-device notification and failed reports handed on.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/smart_user.h"
#include "beacon/cloud/b_cloud_upload.h"
#include "beacon/cloud/b_report_service.h"
#include "beacon/cloud/b_dp_upload_limit_cache.h"
#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/dp_upload_limit.h"
#include "mqtt/channel/mqtt_channel.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "foundation/hex.h"
#include "foundation/dispatch.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"
#include "testbed/support/notification_log.h"

namespace vanyx {
namespace {

std::shared_ptr<const VanyxSmartSchemaModel> reportSchema(const std::string& id, const std::string& type,
                                                    const std::string& propertyType, const std::string& ext = "") {
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType(propertyType);
  property->setMin(0);
  property->setMax(100000);
  auto s = std::make_shared<VanyxSmartSchemaModel>();
  s->setDpId(id);
  s->setType(type);
  s->setCode("dp" + id);
  s->setMode("rw");
  s->setProperty(property);
  s->setExtContent(ext);
  return s;
}

// DP 1 limited to one unchanged report a minute, DP 2 unlimited, DP 3 raw, DP 4 never to the cloud.
VanyxSmartSchemaModelList reportSchemas() {
  return {reportSchema("1", "obj", "bool", R"({"frequency": 60000})"), reportSchema("2", "obj", "value"), reportSchema("3", "raw", ""),
          reportSchema("4", "obj", "bool", R"({"cloudless": true})")};
}

TEST(BeaconUploadLimitTest, FrequencyAndCloudlessFollowTheSchemaExtension) {
  struct Step {
    const char* what;
    Value dps;
    double atMs;
    Value expected;
  };
  const double t = 1'700'000'000'000.0;
  const Step steps[] = {
      {"first report of a limited DP", Value{{"1", 1}}, t, Value{{"1", 1}}},
      {"same value within the interval", Value{{"1", 1}}, t + 30'000, Value::object()},
      {"changed value within the interval", Value{{"1", 2}}, t + 31'000, Value{{"1", 2}}},
      {"same value after the interval", Value{{"1", 2}}, t + 92'000, Value{{"1", 2}}},
      {"a cloudless DP alone", Value{{"4", true}}, t + 93'000, Value::object()},
      {"a due DP carries a held and a cloudless one", Value{{"1", 2}, {"2", 5}, {"4", true}}, t + 94'000,
       Value{{"1", 2}, {"2", 5}, {"4", true}}},
      {"the carried DP was recorded at that time", Value{{"1", 2}}, t + 95'000, Value::object()},
      {"a DP without extension always passes", Value{{"2", 5}}, t + 95'000, Value{{"2", 5}}},
      {"a malformed extension counts as none", Value{{"5", 1}}, t + 95'000, Value{{"5", 1}}},
  };
  auto schemas = reportSchemas();
  schemas.push_back(reportSchema("5", "obj", "value", "{not json"));
  Value record = Value::object();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(vanyxDpsPassingUploadLimit(s.dps, schemas, record, s.atMs), s.expected);
  }
  EXPECT_EQ(record["1"], (Value{{"dpValue", 2}, {"dpTime", t + 94'000}}));
  EXPECT_EQ(record["2"]["dpTime"], t + 94'000) << "carried, then left alone while every DP passed";
}

class BeaconReportServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::WorldUsers::User user;
    user.email = "ann@example.org";
    user.password = "secret password";
    user.uid = "eu1600000000000annuid";
    user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
    users.addUser(user);
    fixture.startSdk();
    auto signedIn = std::make_shared<std::promise<bool>>();
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", user.email, user.password, [signedIn] { signedIn->set_value(true); },
        [signedIn](const VanyxError&) { signedIn->set_value(false); });
    auto future = signedIn->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(future.get());
    // What the sign-in sets off (the caches dropping the last user's records) is over before the device is
    // cached.
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();
    VanyxBeaconDpUploadLimitCache().resetForTesting();
    fixture.cloud().on("vanyx.m.device.dp.report", "3.0", [this](const testbed::CloudCall& call) {
      std::lock_guard lock(mutex_);
      reports_.push_back(call.postData);
      return failNext_ ? testbed::CloudReply::fail("SERVICE_BUSY", "busy") : testbed::CloudReply::ok(true);
    });
    device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId("bdev");
    device->setDeviceType(13);
    device->setSchemaArray(reportSchemas());
    std::promise<void> added;
    VanyxCoreCacheService::sharedInstance().addDeviceModel(device, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
    added.get_future().wait();
  }
  void TearDown() override {
    VanyxCoreCacheService::sharedInstance().reset();
    testbed::waitForCoreCacheWrites();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
  }
  // The reports the cloud got, once `count` arrived (bounded wait).
  std::vector<Value> reports(size_t count) {
    testbed::waitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return reports_.size() >= count;
        },
        std::chrono::seconds(20));
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Waits until the service's queue has decided every report given before.
  static void decided(VanyxBCloudUpload& upload) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    upload.createReportWithDevId("bdev")->reportBeaconCloudDps(Value::object(), std::nullopt, 0, "",
                                                               [done] { done->store(true); });
    testbed::waitUntil(
        [&] {
          testbed::drainMainQueue();
          return done->load();
        },
        std::chrono::seconds(10));
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
  std::shared_ptr<VanyxSmartDeviceModel> device;
  std::mutex mutex_;
  std::vector<Value> reports_;
  bool failNext_ = false;
};

TEST_F(BeaconReportServiceTest, ReportsOfBothGenerationsReachTheCloudAsReportVersion3) {
  VanyxBCloudUpload upload;
  // Version 1: DP 2, value, four bytes; quick beacon: DP 2 in the short form.
  upload.uploadDpData(vanyxsdk_dataFromHexString("02020400000105000000"), "bdev", 17);
  decided(upload);
  // Each report is a request of its own: the second starts once the first has arrived, so the cloud sees them
  // in this order.
  ASSERT_EQ(reports(1).size(), 1u);
  upload.uploadQucikBeaconDpData(vanyxsdk_dataFromHexString("02240000010600000000000000000000"), "bdev", 18);
  const auto sent = reports(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Value{{"devId", "bdev"}, {"dps", {{"2", 261}}}, {"dpsTime", ""}, {"sn", "17"}}));
  EXPECT_EQ(sent[1], (Value{{"devId", "bdev"}, {"dps", {{"2", 262}}}, {"dpsTime", ""}, {"sn", "18"}}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.dp.report").at(0).version, "3.0");
}

TEST_F(BeaconReportServiceTest, TheSchemaCheckKeepsRawDpsAsGivenAndTheLimitHoldsAnUnchangedValue) {
  VanyxBCloudUpload upload;
  auto service = upload.createReportWithDevId("bdev");
  service->reportBeaconCloudDps(Value{{"1", true}, {"3", "AQID"}, {"9", 1}}, std::string("1700000000"), 0, "1", {});
  decided(upload);
  // Each report is a request of its own (the cloud orders them by their serial number): the next ones start
  // once the first has arrived, so that the cloud sees them in this order.
  ASSERT_EQ(reports(1).size(), 1u);
  service->reportBeaconCloudDps(Value{{"1", true}}, std::nullopt, 0, "2", {});
  service->reportBeaconCloudDps(Value{{"4", true}}, std::nullopt, 0, "3", {});
  service->reportBeaconCloudDps(Value{{"1", false}}, std::nullopt, 0, "4", {});
  const auto sent = reports(2);
  ASSERT_EQ(sent.size(), 2u) << "the unchanged and the cloudless report were held back";
  EXPECT_EQ(sent[0]["dps"], (Value{{"1", true}, {"3", "AQID"}})) << "DP 9 is not in the schema";
  EXPECT_EQ(sent[0]["dpsTime"], "1700000000");
  EXPECT_EQ(sent[1]["dps"], (Value{{"1", false}}));
}

TEST_F(BeaconReportServiceTest, ASharedDevicesReportIsAnnouncedAtOnceAndAFailedReportIsKeptOffline) {
  failNext_ = true;
  testbed::NotificationLog log({kNotificationDeviceDpsUpdate});
  VanyxBCloudUpload upload;
  upload.uploadShareDpData(vanyxsdk_dataFromHexString("02020400000107000000"), "bdev", 5);
  // Only this device's announcement counts (a previous test's late local update may be posted too).
  Value object;
  for (const auto& n : log.posted()) {
    if (n.object.is_object() && n.object.value("devId", "") == "bdev") {
      object = n.object;
      break;
    }
  }
  ASSERT_TRUE(object.is_object()) << "posted before any cloud answer";
  EXPECT_EQ(object["devId"], "bdev");
  EXPECT_EQ(object["dps"]["2"], 263);
  EXPECT_TRUE(object["dps"].contains("dptimes"));
  const auto sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["dps"], (Value{{"2", 263}})) << "the cloud report carries no dptimes";
  // The failure's handling may still be on its way once the cloud answered: wait for the entry (bounded).
  Value kept;
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    kept = VanyxBLEDPDataCache::sharedInstance()->storedEntries(0);
    return kept.contains("bdev");
  }));
  EXPECT_EQ(kept["bdev"], (Value::array({Value{{"dpsTime", object["dpsTime"]}, {"dps", {{"2", 263}}}}})))
      << "in \"ble/detail\", with the report's own time";
  EXPECT_EQ(device->dps().value("2", 0), 263) << "the local update";
}

// The report operations every report service offers: the API and version by the device's BLE capability
// and first channel, the report type's text, and which offline file keeps a failed report.
TEST_F(BeaconReportServiceTest, TheGenericReportChoosesItsApiAndKeepsAFailureInItsOwnFile) {
  for (const auto& [api, version] : std::vector<std::pair<std::string, std::string>>{
           {"vanyx.m.device.dp.report", "1.0"}, {"vanyx.m.device.dp.report", "4.0"},
           {"vanyx.m.device.dp.report.filter", "1.0"}}) {
    fixture.cloud().on(api, version, [this](const testbed::CloudCall&) {
      return failNext_ ? testbed::CloudReply::fail("SERVICE_BUSY", "busy") : testbed::CloudReply::ok(true);
    });
  }
  struct Row {
    const char* what;
    uint64_t capability;
    uint64_t firstChannel;
    const char* api;
    const char* version;
    int cacheType;  // -1: not kept
  };
  const Row rows[] = {
      {"no BLE capability", 1, 1, "vanyx.m.device.dp.report", "1.0", 0},
      {"BLE capability alone", 1024, 3, "vanyx.m.device.dp.report", "1.0", 0},
      {"BLE with another capability, BLE channel first", 1025, 3, "vanyx.m.device.dp.report", "4.0", 1},
      {"BLE with another capability, another channel first", 1025, 1, "vanyx.m.device.dp.report.filter", "1.0", -1},
  };
  failNext_ = true;
  VanyxBCloudUpload upload;
  auto service = upload.createReportWithDevId("bdev");
  auto store = VanyxBLEDPDataCache::sharedInstance();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    device->setCapability(row.capability);
    auto mode = std::make_shared<VanyxSmartCommunicationMode>();
    mode->setType(row.firstChannel);
    auto plan = std::make_shared<VanyxSmartCommunication>();
    plan->setCommunicationModes({mode});
    device->setCommunication(plan);
    fixture.cloud().clearCalls();
    const size_t kept0 = store->storedEntries(0).value("bdev", Value::array()).size();
    const size_t kept1 = store->storedEntries(1).value("bdev", Value::array()).size();
    auto failed = std::make_shared<std::atomic<int>>(0);
    service->reportToServer(Value{{"2", 5}}, std::string("1700000000"), 0, [](const Value&) {},
                            [failed](const VanyxError&) { ++*failed; });
    ASSERT_TRUE(testbed::waitUntil([&] { return failed->load() == 1; }, std::chrono::seconds(20)));
    const auto calls = fixture.cloud().callsTo(row.api);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].version, row.version);
    EXPECT_EQ(calls[0].postData, (Value{{"devId", "bdev"}, {"dps", {{"2", 5}}}, {"dpsTime", "1700000000"}, {"type", "report"}}));
    EXPECT_EQ(store->storedEntries(0).value("bdev", Value::array()).size(), kept0 + (row.cacheType == 0 ? 1 : 0));
    EXPECT_EQ(store->storedEntries(1).value("bdev", Value::array()).size(), kept1 + (row.cacheType == 1 ? 1 : 0));
  }
  // The report type's text: "query" for 1, none for another type; a query that fails is not kept.
  device->setCapability(1);
  for (const auto& [type, text] : std::vector<std::pair<int64_t, Value>>{{1, "query"}, {5, Value()}}) {
    fixture.cloud().clearCalls();
    const size_t kept0 = store->storedEntries(0).value("bdev", Value::array()).size();
    auto failed = std::make_shared<std::atomic<int>>(0);
    service->reportToServer(Value{{"2", 6}}, std::nullopt, type, [](const Value&) {},
                            [failed](const VanyxError&) { ++*failed; });
    ASSERT_TRUE(testbed::waitUntil([&] { return failed->load() == 1; }, std::chrono::seconds(20)));
    const Value post = fixture.cloud().callsTo("vanyx.m.device.dp.report").at(0).postData;
    EXPECT_EQ(post.contains("type") ? post["type"] : Value(), text);
    EXPECT_FALSE(post.contains("dpsTime"));
    EXPECT_EQ(store->storedEntries(0).value("bdev", Value::array()).size(), kept0);
  }
  // A virtual device's DPs: a write-only DP with a value is not reported; the rest is, with the time.
  failNext_ = false;
  auto answered = std::make_shared<std::atomic<int>>(0);
  fixture.cloud().clearCalls();
  service->reportVirtualDeviceDps(Value{{"2", 8}, {"9", 1}}, [answered](const Value&) { ++*answered; },
                                  [answered](const VanyxError&) { ++*answered; });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return answered->load() == 1;
  }, std::chrono::seconds(20)));
  const Value post = fixture.cloud().callsTo("vanyx.m.device.dp.report").at(0).postData;
  EXPECT_EQ(post["dps"], (Value{{"2", 8}})) << "DP 9 has no schema";
  EXPECT_EQ(post["dpsTime"].get<std::string>().size(), 10u);
  EXPECT_EQ(device->dps().value("2", 0), 8) << "the local update";
}

// The offline store's replay, driven by the manual clock while the test cloud answers the batches.
TEST_F(BeaconReportServiceTest, TheOfflineStoreReplaysInBatchesAndKeepsWhatWasNotTaken) {
  auto store = VanyxBLEDPDataCache::sharedInstance();
  for (int i = 0; i < 250; ++i) store->restoreDataWithDevId("bdev", Value{{"2", i}}, std::to_string(1700000000 + i));
  store->restoreDataWithDevId("denied", Value{{"2", 1}}, std::nullopt);
  store->restoreDataWithDevId("silent", Value{{"2", 1}}, std::nullopt);
  store->restoreDataWithDevId("other type", Value{{"2", 1}}, std::nullopt, 2);
  ASSERT_EQ(store->storedEntries(0).size(), 3u) << "a type other than 0 and 1 stores nothing";
  std::mutex mutex;
  std::vector<std::pair<std::string, size_t>> batches;
  fixture.cloud().on("vanyx.m.device.dp.batchreport", "1.0", [&](const testbed::CloudCall& call) {
    const std::string devId = call.postData.value("devId", "");
    {
      std::lock_guard lock(mutex);
      batches.emplace_back(devId, call.postData["batchDps"].size());
    }
    // A slow answer: it comes in (real time) after the replay's manual clock gave up on it.
    if (devId == "silent") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return devId == "denied" ? testbed::CloudReply::fail("PERMISSION_DENIED", "no") : testbed::CloudReply::ok(true);
  });
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  ManualClock clock(now);
  auto sent = [&](size_t n) {
    return testbed::waitUntil(
        [&] {
          std::lock_guard lock(mutex);
          return batches.size() >= n;
        },
        std::chrono::seconds(20));
  };
  auto answered = [&] {
    // Once no request is active every answer is queued; the answer hops to the store's queue through others,
    // so every queue settles, not only the store's.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
    vanyxsdk_settleTaskLines();
    store->afterQueuedWork([] {});
    store->storedEntries(0);
  };
  // What the channel tells its delegates once it connects.
  store->mqttChannelConnectState(VanyxSmartMQTTChannel::sharedInstance(), 2, std::nullopt);
  ASSERT_TRUE(sent(1));
  answered();
  EXPECT_EQ(store->storedEntries(0)["bdev"].size(), 150u);
  clock.advanceSeconds(1.0);
  ASSERT_TRUE(sent(2));
  answered();
  clock.advanceSeconds(1.0);
  ASSERT_TRUE(sent(3));
  answered();
  // The denied device's batch is dropped; the silent one's ends its turn after 10 s, and its late answer
  // still removes the entry it carried.
  clock.advanceSeconds(1.0);
  ASSERT_TRUE(sent(5));
  clock.advanceSeconds(VanyxBLEDPDataCache::kAnswerSeconds);
  EXPECT_FALSE(store->isReplaying(0));
  answered();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(batches, (std::vector<std::pair<std::string, size_t>>{
                           {"bdev", 100}, {"bdev", 100}, {"bdev", 50}, {"denied", 1}, {"silent", 1}}));
  }
  Value left = store->storedEntries(0);
  EXPECT_FALSE(left.contains("bdev")) << "sent in full";
  EXPECT_EQ(left["denied"], Value::array()) << "refused for good (the next replay removes the empty list)";
  EXPECT_TRUE(left["silent"].empty()) << "a late success removes what it was for";
}

}  // namespace
}  // namespace vanyx
