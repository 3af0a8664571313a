// The manager's side of the connection analytics: the connect trigger it records (src -1, the cached device's
// product id) and the app's trigger it forwards, the connection-strategy event of its connects (the device's
// "bluetooth_connection" meta or "1|3", result 1, or 0 with "-1", empty fields left out); and the record
// objects of pairings, connections, updates and compatibility with the DP send events, as the app's analytics
// receives them.
#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_analytics_events.h"
#include "ble/manager/ble_manager_fixture.h"
#include "ble/session/event_connect_helper.h"
#include "ble/core/log_event_service.h"
#include "ble/manager/point_event_service.h"
#include "device/device_event_util.h"

namespace vanyx::blemanagertest {
namespace {

using bleanalyticstest::AnalyticsEvents;

class BleConnectAnalyticsTest : public BleManagerTest {
 protected:
  BleConnectAnalyticsTest() { VanyxBleEventConnectHelper::sharedInstance().resetForTesting(); }
  ~BleConnectAnalyticsTest() override { VanyxBleEventConnectHelper::sharedInstance().resetForTesting(); }

  std::shared_ptr<VanyxSmartDeviceModel> bleDevice(const std::string& devId, const std::string& uuid,
                                                   const Value& metas) {
    auto model = cacheDevice(devId, uuid, "", 1u << 10);
    model->setProductId("pid-" + devId);
    model->setCategory("dj");
    model->setCategoryCode("wf_dj");
    model->setPv(2.2);
    model->setConfigMetas(metas);
    return model;
  }
};

TEST_F(BleConnectAnalyticsTest, TheManagersConnectRecordsItsTriggerAndForwardsTheApps) {
  bleDevice("devtrig1", "triguuid000000001", Value::object());
  auto& helper = VanyxBleEventConnectHelper::sharedInstance();
  // The manager's own connect (no device on the air): its trigger, with the product id and no action id.
  ASSERT_TRUE(pacedUntil([&] { return manager().isPoweredOn(); }));
  manager().connectBLEWithUUID("triguuid000000001", nullptr, nullptr);
  auto info = helper.eventOf("triguuid000000001");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->src, kVanyxBleConnectSourceManager);
  EXPECT_EQ(info->pid, "pid-devtrig1");
  EXPECT_EQ(info->devId, "devtrig1");
  EXPECT_TRUE(info->actIdArray.empty());
  // The app's trigger joins it; an extra that is not a dictionary counts as empty, the cache gives the pid.
  manager().recordBleConnectEventWithDevId("devtrig1", kVanyxBleConnectSourceApp, "act-9", Value("junk"));
  info = helper.eventOf("triguuid000000001");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->src, kVanyxBleConnectSourceApp);
  EXPECT_EQ(info->actId, "act-9");
  // An empty device id, and a device the cache does not know (no uuid), record nothing.
  manager().recordBleConnectEventWithDevId("", 1, "act-x", Value::object());
  manager().recordBleConnectEventWithDevId("unknown-dev", 1, "act-y", Value::object());
  EXPECT_FALSE(helper.eventOf(""));
  advance(41);  // the connect's search runs out
}

TEST_F(BleConnectAnalyticsTest, TheStrategyEventCarriesTheMetaOrTheDefaultAndLeavesEmptyFieldsOut) {
  AnalyticsEvents events{kVanyxBLEConnectWayEventId};
  bleDevice("devway1", "wayuuid0000000001", Value{{"bluetooth_connection", "2|1"}});
  bleDevice("devway2", "wayuuid0000000002", Value{{"bluetooth_connection", ""}});
  bleDevice("devway3", "wayuuid0000000003", Value::object());
  struct Case {
    const char* devId;
    uint64_t result;
    const char* errorCode;
    const char* strategy;
  };
  const Case cases[] = {{"devway1", 1, "", "2|1"}, {"devway2", 0, "-1", "1|3"}, {"devway3", 1, "", "1|3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devId);
    manager().pointEventService()->reportConnectWayToClouldWithDeviceId(c.devId, c.result, c.errorCode);
    const auto posted = events.taken();
    ASSERT_EQ(posted.size(), 1u);
    Value expected{{"device_id", c.devId},
                   {"category", posted[0].value("category", "")},
                   {"subCategory", "dj"},
                   {"thirdCategory", "wf_dj"},
                   {"pid", std::string("pid-") + c.devId},
                   {"pv", "2.2"},
                   {"connectTypeStrategy", c.strategy},
                   {"result", std::to_string(c.result)}};
    if (*c.errorCode) expected["errorCode"] = c.errorCode;
    EXPECT_EQ(posted[0], expected);
    EXPECT_FALSE(posted[0].value("category", "").empty());
  }
  // A device that is not cached: nothing.
  manager().pointEventService()->reportConnectWayToClouldWithDeviceId("nobody", 1, "");
  EXPECT_TRUE(events.taken().empty());
}

TEST_F(BleConnectAnalyticsTest, AFailedConnectReportsResultZeroWithMinusOne) {
  AnalyticsEvents events{kVanyxBLEConnectWayEventId};
  // Capability without the BLE bit: the connect fails at once.
  auto model = cacheDevice("devwayfail", "wayfailuuid000001", "", 0);
  model->setProductId("pid-fail");
  model->setConfigMetas(Value{{"bluetooth_connection", "2|1"}});
  std::atomic<int> failed{0};
  manager().connectBLEWithUUID("wayfailuuid000001", "pk", nullptr, [&] { ++failed; });
  ASSERT_TRUE(pacedUntil([&] { return failed.load() == 1; }));
  const auto posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "0");
  EXPECT_EQ(posted[0]["errorCode"], "-1");
  EXPECT_EQ(posted[0]["connectTypeStrategy"], "2|1");
  // Connect type 1 (no meta) is not reported.
  cacheDevice("devwaydefault", "waydefuuid0000001", "", 0);
  manager().connectBLEWithUUID("waydefuuid0000001", "pk", nullptr, [&] { ++failed; });
  ASSERT_TRUE(pacedUntil([&] { return failed.load() == 2; }));
  EXPECT_TRUE(events.taken().empty());
}

// ---- records ----

constexpr std::string_view kConnectRecordEvent = "c29bb3a9fe300fcc9dee70068309a5c5";

class BleLogRecordTest : public ::testing::Test {
 protected:
  VanyxBLELogEventService started() {
    VanyxBLELogEventService record;
    record.event = std::string(kConnectRecordEvent);
    record.type = "ble_connect_ble_security";
    record.uuid = "recuuid";
    record.pid = "recpid";
    record.freeDate = Clock::wallSecondsSince1970() - 1.5;
    return record;
  }
  // The records' times come from the SDK clock: a still clock makes their lengths exact.
  ManualClock clock{WallTime(std::chrono::seconds(1'700'000'000))};
  AnalyticsEvents events{kConnectRecordEvent};
};

TEST_F(BleLogRecordTest, TheErrorCodeNamesTheFailedStepAndTheFailureIsPosted) {
  struct Case {
    int32_t code;
    const char* step;
  };
  const Case cases[] = {{104, "ble_get_devinfo"},         {105, "ble_pair"},          {135, "ble_get_devinfo_timeout"},
                        {136, "ble_pair_timeout"},        {137, "ble_timeout"},       {0, "ble_timeout"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto record = started();
    record.updateLogEventWithError(BLEError::vanyxsdk_BLEErrorWithErrorCode(c.code, "why"));
    record.logEvent();
    const auto posted = events.taken();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["step"], c.step);
    EXPECT_EQ(posted[0]["errorMsg"], "why");
    EXPECT_EQ(posted[0]["result"], "failure");
    EXPECT_EQ(posted[0]["endTime"].get<int64_t>() - posted[0]["beginTime"].get<int64_t>(), 1500);
  }
  // No error: no change.
  auto record = started();
  record.updateLogEventWithError(std::nullopt);
  EXPECT_TRUE(record.isSuccess);
  EXPECT_TRUE(record.step.empty());
}

TEST_F(BleLogRecordTest, AttributesInconsistentRecordsAndWhatAResetKeeps) {
  // A failure without a message posts the empty message; "bleV2Crpt" 2 posts as 1; empty fields are left out.
  auto record = started();
  record.pairID = "pair-1";
  record.bleV2Crpt = 2;
  record.firmwareSize = "8192";
  record.isSuccess = false;
  record.logEvent();
  auto posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["errorMsg"], "");
  EXPECT_EQ(posted[0]["bleV2Crpt"], 1);
  EXPECT_EQ(posted[0]["firmwareSize"], "8192");
  EXPECT_EQ(posted[0]["type"], "ble_connect_ble_security");
  EXPECT_EQ(posted[0]["pid"], "recpid");
  for (const char* absent : {"step", "category", "subCategory", "thirdCategory", "firmwareVersion", "pairID"}) {
    EXPECT_FALSE(posted[0].contains(absent)) << absent;
  }
  // Posting reset the record: the outcome, the pairing id and the secure-channel flag stay.
  EXPECT_EQ(record.freeDate, 0);
  EXPECT_TRUE(record.event.empty());
  EXPECT_TRUE(record.uuid.empty());
  EXPECT_TRUE(record.firmwareSize.empty());
  EXPECT_FALSE(record.isSuccess);
  EXPECT_EQ(record.pairID, "pair-1");
  EXPECT_EQ(record.bleV2Crpt, 2);
  // Without a begin date nothing is posted.
  record.logEvent();
  EXPECT_TRUE(events.taken().empty());

  // Success with a failed step is inconsistent: no event, and the record is reset.
  auto inconsistent = started();
  inconsistent.step = "ble_pair";
  inconsistent.logEvent();
  EXPECT_TRUE(events.taken().empty());
  EXPECT_EQ(inconsistent.freeDate, 0);
  EXPECT_TRUE(inconsistent.step.empty());

  // A success.
  auto success = started();
  success.logEvent();
  posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "success");
  EXPECT_EQ(posted[0]["bleV2Crpt"], 0);
  EXPECT_FALSE(posted[0].contains("errorMsg"));
}

TEST_F(BleLogRecordTest, TheCompatibilityRecordIsPostedOnceAndNotUnderAnEmptyEventId) {
  AnalyticsEvents compat{"vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac"};
  AnalyticsEvents unnamed{""};
  VanyxBLECompatEventService record;
  record.event = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";
  record.type = "ble_compat";
  record.devId = "cdev";
  record.errorCode = "17";
  record.isSuccess = false;
  record.logEvent();
  auto posted = compat.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (Value{{"type", "ble_compat"}, {"devId", "cdev"}, {"result", "failure"}, {"errorCode", "17"}}));
  EXPECT_TRUE(record.event.empty());
  record.logEvent();  // after the reset its event id is empty
  EXPECT_TRUE(compat.taken().empty());
  EXPECT_TRUE(unnamed.taken().empty());
}

TEST(BleDpSendEventTest, SuccessAndFailureGoThroughTheLimitedEventWithTheDataHandler) {
  AnalyticsEvents success{"4c60cefc47a93a315dc67c7e484b3029"};
  AnalyticsEvents failure{"98bd46b17e9a04829851a8a9d9decccd"};
  VanyxBLECoreEventUtil::successEventWithPipelineType(kVanyxEventPipelineBle);
  VanyxBLECoreEventUtil::failedEventWithPipelineType(kVanyxEventPipelineBle, 3.4,
                                                     BLEError::vanyxsdk_BLEErrorWithErrorCode(105, "refused"),
                                                     Value{{"dps", "1"}});
  const auto ok = success.takenNotifications();
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].userInfo["attributes"], (Value{{"pipelineType", kVanyxEventPipelineBle}}));
  EXPECT_EQ(ok[0].userInfo["eventId"], "instruction_message_send_success");
  EXPECT_EQ(ok[0].userInfo["limit"], 30);
  const auto failed = failure.takenNotifications();
  ASSERT_EQ(failed.size(), 1u);
  const Value& a = failed[0].userInfo["attributes"];
  EXPECT_EQ(a["pv"], "3.4");
  EXPECT_EQ(a["errCode"], "105");
  EXPECT_EQ(a["extend"], (Value{{"dps", "1"}}));
  EXPECT_TRUE(a["t"].is_number_integer());
  EXPECT_EQ(failed[0].userInfo["eventId"], "instruction_message_send_failed");
  EXPECT_EQ(failed[0].userInfo["limit"], 30);
  auto handler = std::any_cast<VanyxSDKEventHandler>(failed[0].userInfoObjects.at("handler"));
  EXPECT_EQ(handler(Value::array({1, 2})), (Value{{"data", Value::array({1, 2})}}));
}

}  // namespace
}  // namespace vanyx::blemanagertest
