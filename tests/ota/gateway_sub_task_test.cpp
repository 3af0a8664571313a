// The gateway sub-device update task over the broker: the gateway must be online, the cloud's confirmation,
// then the wait for the sub-device's status that the simulated gateway publishes (protocol 9 with the
// sub-device's "devId", protocol 16 with its "cid"), the bounded wait, and one end per path; stop() in every
// phase calls nothing and leaves nothing running.
#include <gtest/gtest.h>

#include "ota/ota_broker_support.h"
#include "ota/ota_center.h"
#include "ota/ota_event_services.h"
#include "ota/ota_task_listener.h"
#include "ota/ota_test_support.h"
#include "ota/tasks/ota_task_gateway_sub.h"
#include "platform/http/http_session.h"
#include "testbed/mqtt_device/simulated_gateway.h"

namespace vanyx::otatest {
namespace {

// Drives the gateway sub-device task from start to end, first by itself and then through the
// update centre. The task confirms a firmware record in the simulated cloud, the simulated gateway
// reports a status for it, and a counting listener records how the task ended. Tasks are built,
// started and stopped on the main queue while the test thread waits for results. A report should
// come after the confirmation has been fully handled, which startConfirmed() sees to. The tasks of
// one test share the listener, so its ends add up. Tests of the centre watch published statuses
// and recorded events instead.
constexpr int64_t kSubFirmwareType = 1;
constexpr const char* kSubConfirmApi = "vanyx.m.device.upgrade.confirm";
constexpr const char* kSubSyncApi = "vanyx.m.device.get";

class GatewaySubTaskTest : public OtaBrokerTest {
 protected:
  void SetUp() override {
    OtaBrokerTest::SetUp();
    startGateway();
    cacheDevice("gw-1");
    cacheSubDevice();
    world.setFirmwares("sub-1", Value::array({Value{{"type", kSubFirmwareType}, {"upgradeStatus", 1}, {"version", "2.0"}}}));
  }
  void TearDown() override {
    onMain([&] {
      // Tasks are stopped where they were started, on the main queue. Some were stopped by their
      // test already, so stop() has to bear a second call.
      for (auto& t : tasks) t->stop();
    });
    tasks.clear();
    // The limit is static and outlives the test; without this the next test would go on with a
    // limit set by an earlier one.
    VanyxOTATaskGatewaySub::setStatusWaitLimit(VanyxOTATaskGatewaySub::kDefaultStatusWait);
    gateway.reset();
    gatewayDevice.reset();
    OtaBrokerTest::TearDown();
  }
  void startGateway() {
    // The old gateway goes before the device it was built on is replaced, which matters when a
    // test calls this a second time after a broker restart.
    gateway.reset();
    gatewayDevice = simulatedDevice("gw-1");
    gateway = std::make_unique<testbed::SimulatedGateway>(*gatewayDevice);
  }
  static void onMain(const std::function<void()>& block) { mainQueue()->sync(block); }

  std::shared_ptr<VanyxOTATaskGatewaySub> makeTask(const std::string& devId = "sub-1") {
    std::shared_ptr<VanyxOTATaskGatewaySub> task;
    onMain([&] {
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskGatewaySub>(devId);
      task->setFirmware(VanyxSmartFirmwareUpgradeModel::modelWithJSON(Value{{"type", kSubFirmwareType}, {"version", "2.0"}}));
      task->setListner(listener);
      task->setEvent(std::make_shared<VanyxOTATaskEventService>());
    });
    tasks.push_back(task);
    return task;
  }
  // Starts the task and waits until the world shows the confirmation.
  void startConfirmed(const std::shared_ptr<VanyxOTATaskGatewaySub>& task) {
    // Waits in three steps: the cloud has recorded the confirmation, its HTTP answer is back, and
    // the callbacks queued on the main queue have run. Stopping after the first step could let a
    // report arrive while the task is still confirming.
    onMain([&] { task->start(); });
    ASSERT_TRUE(testbed::waitUntil([&] { return testbed::SimulatedGateway::subDeviceConfirmed(world, "sub-1", kSubFirmwareType); }));
    ASSERT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
    testbed::drainMainQueue();
  }
  bool waitForEnds(size_t n) {
    return testbed::waitUntil([&] { return listener->ends().size() >= n; }, std::chrono::seconds(20));
  }
  // Waits until the task's status record shows `status` with `progress`.
  bool waitForStatus(const std::shared_ptr<VanyxOTATaskGatewaySub>& task, uint64_t status, int64_t progress) {
    return testbed::waitUntil([&] {
      bool seen = false;
      // Status and progress are read together on the main queue, where the task is started and
      // stopped, so the pair belongs to one moment.
      onMain([&] { seen = task->status()->upgradeStatus == status && task->status()->progress == progress; });
      return seen;
    });
  }
  size_t callsTo(const std::string& api) { return fixture.cloud().callsTo(api).size(); }
  // sub-1, node n1 of gw-1, in the device cache (with a capability when given).
  void cacheSubDevice(std::optional<int64_t> capability = std::nullopt) {
    cacheDevice(
        "sub-1",
        [capability](VanyxSmartDeviceModel& m) {
          m.setParentId("gw-1");
          m.setNodeId("n1");
          m.setDeviceType(1);
          if (capability) m.setCapability(*capability);
        },
        "gw-1");
  }
  // sub-1 becomes a BLE sub-device whose gateway updates its BLE sub-devices itself, so the centre's method
  // query chooses the gateway road.
  void routeThroughTheGateway() {
    // Three answers have to agree for this route: the sub-device's cached capability, the
    // gateway's capability in the cloud and the type 1 the gateway gives for node n1.
    cacheSubDevice(1024);
    world.setGatewayCapability("gw-1", 1);
    gateway->setSubDeviceType("n1", 1);
  }
  // The world's firmware records of sub-1 as the centre takes them.
  VanyxFirmwareUpgradeModelList subFirmwares() {
    VanyxFirmwareUpgradeModelList list;
    for (const auto& r : world.firmwares("sub-1")) list.push_back(VanyxSmartFirmwareUpgradeModel::modelWithJSON(r));
    return list;
  }
  // The upgrade statuses the centre publishes to the app while it lives.
  class CentreStatuses {
   public:
    CentreStatuses() {
      token_ = NotificationCenter::defaultCenter().addObserver(
          std::string(kNotificationUniOTAUpgradeInfo), [this](const Notification& n) {
            auto it = n.userInfoObjects.find("statusModel");
            if (it == n.userInfoObjects.end()) return;
            std::lock_guard lock(mutex_);
            // any_cast by value throws std::bad_any_cast when the stored type differs, so the
            // entry must hold exactly this model.
            heard_.push_back(std::any_cast<VanyxSmartFirmwareUpgradeStatusModel>(it->second).upgradeStatus);
          });
    }
    std::vector<uint64_t> numbers() {
      std::lock_guard lock(mutex_);
      return heard_;
    }

   private:
    std::mutex mutex_;
    std::vector<uint64_t> heard_;
    // Declared last and so destroyed first: the observer, whose block uses this object, goes
    // before the list and the mutex it writes to.
    ObserverToken token_;
  };

  std::unique_ptr<testbed::SimulatedMqttDevice> gatewayDevice;
  std::unique_ptr<testbed::SimulatedGateway> gateway;
  std::shared_ptr<CountingTaskListener> listener = std::make_shared<CountingTaskListener>();
  std::vector<std::shared_ptr<VanyxOTATaskGatewaySub>> tasks;
};

TEST_F(GatewaySubTaskTest, RunningReportsKeepTheProgressAndStatusThreeSucceedsAfterASync) {
  auto task = makeTask();
  startConfirmed(task);
  ASSERT_EQ(callsTo(kSubConfirmApi), 1u);
  EXPECT_EQ(fixture.cloud().callsTo(kSubConfirmApi)[0].version, "3.0");

  ASSERT_TRUE(gateway->reportSubDeviceProgress(world, "sub-1", "n1", kSubFirmwareType, 40));
  ASSERT_TRUE(waitForStatus(task, 2, 40));
  ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 2));  // progress -1: no value
  // The old state already matches the check that follows, so the test first gives the report 300
  // ms to arrive; the predicate stays false, so the wait runs its full length.
  testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(waitForStatus(task, 2, 40));
  EXPECT_EQ(task->event()->progress, 40);
  EXPECT_EQ(listener->calls(), 0u);  // progress is the device object's and the centre's to tell

  // Counted before the report, so that a later rise can be put down to status 3.
  const size_t syncs = callsTo(kSubSyncApi);
  ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 3));
  ASSERT_TRUE(waitForEnds(1));
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].success);
  EXPECT_TRUE(testbed::waitUntil([&] { return callsTo(kSubSyncApi) > syncs; }));
}

TEST_F(GatewaySubTaskTest, FailedOrTimedOutReportsEndWithoutAnErrorObject) {
  struct Row {
    int64_t status;
    int64_t eventCode;
    const char* eventMessage;
  };
  for (const Row& row : {Row{4, 5099, "device upgrade failure"}, Row{7, 5016, "device upgrade timeout"}}) {
    SCOPED_TRACE(row.status);
    // The round before has already confirmed and reported on this record; a fresh one makes
    // startConfirmed() wait for this round's confirmation.
    world.setFirmwares("sub-1", Value::array({Value{{"type", kSubFirmwareType}, {"upgradeStatus", 1}, {"version", "2.0"}}}));
    const size_t before = listener->ends().size();
    auto task = makeTask();
    startConfirmed(task);
    ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, row.status));
    ASSERT_TRUE(waitForEnds(before + 1));
    auto end = listener->ends().back();
    EXPECT_FALSE(end.success);
    // The listener gets no error here; the reason is left in the task's event, 5099 for status 4
    // and 5016 for status 7.
    EXPECT_FALSE(end.error);
    EXPECT_EQ(task->event()->errorCode, row.eventCode);
    EXPECT_EQ(task->event()->errorMsg, row.eventMessage);
  }
  EXPECT_EQ(listener->ends().size(), 2u);
}

TEST_F(GatewaySubTaskTest, AnOfflineGatewayEndsWithoutAConfirmation) {
  cacheDevice("gw-1", [](VanyxSmartDeviceModel& m) { m.setIsOnline(false); });
  auto task = makeTask();
  onMain([&] { task->start(); });
  // Read with no wait: the task ends inside start(), before the block on the main queue returns.
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].error);
  EXPECT_EQ(ends[0].error->code, 5012);
  EXPECT_EQ(ends[0].error->message, "device is offline");
  testbed::drainMainQueue();
  EXPECT_EQ(callsTo(kSubConfirmApi), 0u);
}

TEST_F(GatewaySubTaskTest, ARefusedConfirmationEndsWithTheCloudsText) {
  world.failApi(kSubConfirmApi, "FIRMWARE_BUSY");
  auto task = makeTask();
  onMain([&] { task->start(); });
  ASSERT_TRUE(waitForEnds(1));
  auto end = listener->ends()[0];
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->code, 5017);
  EXPECT_EQ(end.error->failureReason(), "FIRMWARE_BUSY");
}

TEST_F(GatewaySubTaskTest, TheCentresOwnNotificationDoesNotEndTheUpdate) {
  auto task = makeTask();
  startConfirmed(task);
  // A refused second start of the same device: the centre relays the failed record to the device object.
  VanyxSmartFirmwareUpgradeStatusModel refused;
  // A status of 4 reported by the gateway would end the task, as another test shows; here the same
  // number for the same device and type arrives as a notification and must not.
  refused.upgradeStatus = 4;
  refused.type = kSubFirmwareType;
  refused.error = vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorAllVersionsLatest);
  Notification n;
  n.name = std::string(kNotificationUniOTAUpgradeInfo);
  n.object = Value{{"devId", "sub-1"}};
  n.userInfoObjects["statusModel"] = refused;
  VanyxSDKNotification::post(n);
  testbed::drainMainQueue();
  EXPECT_TRUE(listener->ends().empty());
  ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 3));
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends()[0].success);
}

TEST_F(GatewaySubTaskTest, AReportAfterTheBrokerCameBackStillCompletesItOnce) {
  auto task = makeTask();
  startConfirmed(task);
  broker->stop();
  // Waits until the channel has noticed the loss; otherwise the later check for a connection could
  // pass on the old one.
  ASSERT_TRUE(testbed::waitUntil([] { return !VanyxSmartMQTTChannel::sharedInstance().isConnected(); }));
  broker->restart();
  startGateway();  // the gateway's own session comes back as well
  ASSERT_TRUE(testbed::waitUntil([] { return VanyxSmartMQTTChannel::sharedInstance().isConnected(); },
                                 std::chrono::seconds(40)));
  // A connection alone is not enough: a report published before the gateway's topic is subscribed
  // again might not be delivered.
  ASSERT_TRUE(testbed::waitUntil(
      [] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/gw-1"); },
      std::chrono::seconds(20)));
  ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 3));
  ASSERT_TRUE(waitForEnds(1));
  testbed::drainMainQueue();
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].success);
}

TEST_F(GatewaySubTaskTest, SilenceEndsOnceWithTheTimeOutAndStopLeavesNothingBehind) {
  useManualClock();
  VanyxOTATaskGatewaySub::setStatusWaitLimit(std::chrono::minutes(30));
  auto task = makeTask();
  startConfirmed(task);
  // 29 minutes pass quietly and the 30th ends the task, so the limit set above is the one in
  // force. The end is read straight after advance(), with no wait.
  clock->advance(std::chrono::minutes(29));
  EXPECT_TRUE(listener->ends().empty());
  clock->advance(std::chrono::minutes(1));
  auto ends = listener->ends();
  ASSERT_EQ(ends.size(), 1u);
  // Unlike a status 7 sent by the gateway, the task's own time-out does carry an error object,
  // with the same 5016 and the same text.
  ASSERT_TRUE(ends[0].error);
  EXPECT_EQ(ends[0].error->code, 5016);
  EXPECT_EQ(ends[0].error->message, "device upgrade timeout");
  ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 3));  // too late
  testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(listener->ends().size(), 1u);

  // Stopped while confirming, and while waiting: nothing reaches the listener, no time-out fires.
  world.setFirmwares("sub-1", Value::array({Value{{"type", kSubFirmwareType}, {"upgradeStatus", 1}, {"version", "2.0"}}}));
  auto confirming = makeTask();
  // Start and stop share one block, so no other work on the main queue gets between them.
  onMain([&] {
    confirming->start();
    confirming->stop();
  });
  auto waiting = makeTask();
  startConfirmed(waiting);
  onMain([&] { waiting->stop(); });
  EXPECT_FALSE(waiting->device()->delegate());
  ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 3));
  testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  // 31 minutes is past the 30-minute limit, so a timer left running by either stopped task would
  // fire now and raise the count.
  clock->advance(std::chrono::minutes(31));
  EXPECT_EQ(listener->ends().size(), 1u);
}

// Through the centre: a reported failure or time-out ends the task without an error object, so the executor
// is removed without a failed status reaching the app; the update-level record carries the task's code and
// text.
TEST_F(GatewaySubTaskTest, ThroughTheCentreAFailureWithoutAnErrorIsRecordedAndRemovedWithoutNotice) {
  struct Row {
    int64_t status;
    const char* code;
    const char* message;
  };
  routeThroughTheGateway();
  auto& centre = VanyxOTACenter::sharedInstance();
  for (const Row& row : {Row{4, "5099", "device upgrade failure"}, Row{7, "5016", "device upgrade timeout"}}) {
    SCOPED_TRACE(row.status);
    world.setFirmwares("sub-1", Value::array({Value{{"type", kSubFirmwareType}, {"upgradeStatus", 1}, {"version", "2.0"}}}));
    // Both recorders live for one round and exist before the start, so the counts checked below
    // belong to this round alone.
    CentreStatuses heard;
    ApmEvents events;
    centre.resetForTesting();
    centre.startFirmwareUpdate("sub-1", subFirmwares());
    ASSERT_TRUE(testbed::waitUntil([&] { return testbed::SimulatedGateway::subDeviceConfirmed(world, "sub-1", kSubFirmwareType); }));
    ASSERT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
    testbed::drainMainQueue();
    ASSERT_TRUE(centre.getExcutor("sub-1"));
    ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, row.status));
    ASSERT_TRUE(testbed::waitUntil([&] { return !centre.getExcutor("sub-1"); }));
    // A late report of the same device finds nothing to end.
    ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", kSubFirmwareType, 3));
    testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    testbed::drainMainQueue();
    // One 100 and nothing after it: the app hears neither the reported failure nor the late 3.
    EXPECT_EQ(heard.numbers(), std::vector<uint64_t>{100});
    auto failures = events.ofType(kVanyxOTAEventUpdateFailure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["attributes"]["errorCode"], row.code);
    EXPECT_EQ(failures[0]["attributes"]["errorMsg"], row.message);
    EXPECT_EQ(failures[0]["attributes"]["upgradeMethod"], 7);
    EXPECT_TRUE(events.ofType(kVanyxOTAEventUpdateSuccess).empty());
  }
}

TEST_F(GatewaySubTaskTest, ThroughTheCentreTwoFirmwaresPublishNoDone) {
  routeThroughTheGateway();
  world.setFirmwares("sub-1", Value::array({Value{{"type", 1}, {"upgradeStatus", 1}, {"version", "2.0"}},
                                            Value{{"type", 9}, {"upgradeStatus", 1}, {"version", "2.1"}}}));
  CentreStatuses heard;
  auto& centre = VanyxOTACenter::sharedInstance();
  centre.resetForTesting();
  centre.startFirmwareUpdate("sub-1", subFirmwares());
  // The list names 1 before 9, yet 9 must be confirmed first. With the other order the wait for 9
  // would run out, since type 1 is not reported as done before it.
  for (int64_t type : {9, 1}) {  // the BLE order
    SCOPED_TRACE(type);
    ASSERT_TRUE(testbed::waitUntil([&] { return testbed::SimulatedGateway::subDeviceConfirmed(world, "sub-1", type); }));
    ASSERT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
    testbed::drainMainQueue();
    ASSERT_TRUE(gateway->reportSubDeviceStatus(world, "sub-1", type, 3));
  }
  ASSERT_TRUE(testbed::waitUntil([&] { return !centre.getExcutor("sub-1"); }));
  testbed::drainMainQueue();
  // One 100 for each firmware and nothing else, although both end with status 3.
  EXPECT_EQ(heard.numbers(), (std::vector<uint64_t>{100, 100}));
  EXPECT_EQ(gateway->queries(), 2u);  // the method asked for each firmware
}

}  // namespace
}  // namespace vanyx::otatest
