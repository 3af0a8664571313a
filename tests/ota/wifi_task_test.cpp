// The Wi-Fi update task against the broker, a simulated device and the test cloud's firmware world: the
// online check, the signal check (2 s limit on the manual clock), the confirmation by mode, the cancel, and
// one end per path; stop() in any phase calls nothing and leaves no request behind.
#include <gtest/gtest.h>

#include "ota/ota_broker_support.h"
#include "ota/ota_event_services.h"
#include "ota/ota_test_support.h"
#include "ota/tasks/ota_task_wifi.h"
#include "ota/firmware_service.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/firmware_files.h"
#include "testbed/mqtt_device/simulated_gateway.h"

namespace vanyx {
namespace {

// Counts every end a task reports.
class CountingListener : public VanyxOTATaskListner {
 public:
  // Failures come in here too, with success false and an error, so one vector keeps both kinds of
  // end in the order they arrived.
  void VanyxOTATaskSuccess(VanyxOTATask&, bool success, const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    ends_.push_back({success, error});
  }
  // Progress is dropped: the tests on this listener count ends only.
  void VanyxOTATaskProgressChanged(VanyxOTATask&, int64_t) override {}
  struct End {
    bool success;
    std::optional<VanyxError> error;
  };
  // Drains the main queue before taking the lock. A drained block may itself report an end and
  // needs the same mutex, so draining while holding it could deadlock.
  std::vector<End> ends() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::vector<End> ends_;
};

// With the values from SetUp a started task passes its checks: wifi-1 is online and its signal of
// -50 lies above the limit of -60. Each test changes just what it needs to fail, skip or stall a
// step.
class WifiTaskTest : public otatest::OtaBrokerTest {
 protected:
  void SetUp() override {
    OtaBrokerTest::SetUp();
    device = simulatedDevice("wifi-1");
    // The responder is built on *device and so must not outlive it; TearDown resets it first.
    signal = std::make_unique<testbed::SimulatedSignalResponder>(*device);
    signal->setSignal(-50);
    cacheDevice("wifi-1");
    // Three types wait at status 1, so a test can queue several and see a confirmed one move to 2.
    world.setFirmwares("wifi-1", Value::array({Value{{"type", 0}, {"upgradeStatus", 1}, {"version", "2.0.0"}},
                                               Value{{"type", 9}, {"upgradeStatus", 1}, {"version", "1.1.0"}},
                                               Value{{"type", 1}, {"upgradeStatus", 1}, {"version", "1.0.1"}}}));
    world.setRssiLimit("wifi-1", Value{{"supported", true}, {"value", -60}});
  }
  // Takes things down in reverse order: the tasks, then the responder, then the device it was
  // built on, and the base fixture last.
  void TearDown() override {
    tasks.clear();
    signal.reset();
    device.reset();
    OtaBrokerTest::TearDown();
  }

  // A task for the device's firmware of `type` (upgrade mode `mode`), with the listener.
  std::shared_ptr<VanyxOTATaskWifi> makeTask(const std::string& devId = "wifi-1", int64_t type = 0, uint64_t mode = 0) {
    std::shared_ptr<VanyxOTATaskWifi> task;
    // Creation and setup share one block on the main queue, so nothing else queued there meets a
    // half-configured task. The references captured stay valid because sync returns only after the
    // block has run.
    mainQueue()->sync([&] {
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskWifi>(devId);
      auto firmware = VanyxSmartFirmwareUpgradeModel::modelWithJSON(
          Value{{"type", type}, {"upgradeMode", mode}, {"version", "2.0.0"}});
      task->setFirmware(firmware);
      // The normal confirmation takes its types from this queue, so even a single firmware has to
      // be in it.
      task->setInqueueFirmwares({firmware});
      // All tasks of a test share this listener. A test that starts several therefore notes the
      // number of ends before each start.
      task->setListner(listener);
    });
    // Keeps the task alive until TearDown, even when the local that held it goes out of scope
    // inside a loop.
    tasks.push_back(task);
    return task;
  }
  // Returns only after the block has run, so callers may capture locals by reference.
  static void onMain(const std::function<void()>& block) { mainQueue()->sync(block); }
  // Waits for the listener to have seen `count` ends in all.
  bool waitForEnds(size_t count) {
    // The count covers the whole test, not one task. More ends than asked for also satisfy it, so
    // tests that care about a second end compare the exact size afterwards.
    return testbed::waitUntil([&] { return listener->ends().size() >= count; }, std::chrono::seconds(20));
  }
  size_t callsTo(const std::string& api) { return fixture.cloud().callsTo(api).size(); }

  // The cloud calls a start can lead to: the signal limit first, then the normal confirmation for
  // mode 0 or the product confirmation for mode 1.
  static constexpr const char* kRssiApi = "vanyx.m.device.upgrade.rssi.info.query";
  static constexpr const char* kConfirmApi = "m.vanyx.firmware.upgrade.confirm";
  static constexpr const char* kPidApi = "vanyx.m.device.product.upgrade.confirm";

  std::unique_ptr<testbed::SimulatedMqttDevice> device;
  std::unique_ptr<testbed::SimulatedSignalResponder> signal;
  std::shared_ptr<CountingListener> listener = std::make_shared<CountingListener>();
  std::vector<std::shared_ptr<VanyxOTATaskWifi>> tasks;
};

TEST_F(WifiTaskTest, TheOnlineCheckAsksTheGatewayWhenItCarriesTheDevice) {
  // With the limit unsupported, a row that passes the online check goes straight on to the
  // confirmation, so the end depends on the online check alone.
  world.setRssiLimit("wifi-1", Value{{"supported", false}, {"value", 0}});
  cacheDevice("gw-on");
  cacheDevice("gw-off", [](auto& m) { m.setIsOnline(false); });
  struct Row {
    const char* label;
    std::string parent;
    std::optional<std::string> node;
    // Decides only when no gateway carries the device: row three is offline itself yet passes
    // through gw-on, while row four is online itself yet ends with 5012 because gw-off is offline.
    bool ownOnline;
    bool ends5012;
  };
  // The last row differs from the third only in the missing node: a parent id alone does not make
  // the gateway answer for the device, so its own offline state counts.
  const std::vector<Row> rows = {
      {"own link, online", "", std::nullopt, true, false},
      {"own link, offline", "", std::nullopt, false, true},
      {"carried by an online gateway", "gw-on", "gw-on", false, false},
      {"carried by an offline gateway", "gw-off", "gw-off", true, true},
      {"a parent that does not carry it", "gw-on", std::nullopt, false, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A fresh id per row, on-1 to on-5, keeps cached state from one row out of the next. SetUp
    // gave firmware to wifi-1 only, so each id gets its own.
    const std::string id = "on-" + std::to_string(++n);
    world.setFirmwares(id, Value::array({Value{{"type", 0}, {"upgradeStatus", 1}}}));
    cacheDevice(
        id,
        [&](auto& m) {
          m.setIsOnline(row.ownOnline);
          m.setParentId(row.parent);
        },
        row.node);
    auto task = makeTask(id);
    const size_t before = listener->ends().size();
    onMain([&] { task->start(); });
    ASSERT_TRUE(waitForEnds(before + 1));
    auto end = listener->ends().back();
    if (row.ends5012) {
      ASSERT_TRUE(end.error);
      EXPECT_EQ(end.error->code, 5012);
      EXPECT_EQ(end.error->message, "device is offline");
    } else {
      EXPECT_TRUE(end.success) << (end.error ? end.error->message : "");
    }
  }
  // Five rows give five ends. A task that reported offline and still went on to confirm would add
  // a sixth.
  EXPECT_EQ(listener->ends().size(), rows.size());
}

// Only a signal below the limit warns: -70 is under -60, while -60 itself passes. A silent device
// passes too, once the 2 s are over.
TEST_F(WifiTaskTest, TheSignalIsHeldAgainstTheCloudsLimit) {
  useManualClock();
  struct Row {
    std::optional<int64_t> signal;
    bool warns;
  };
  for (const Row& row : std::vector<Row>{{-70, true}, {-60, false}, {5, false}, {std::nullopt, false}}) {
    SCOPED_TRACE(row.signal ? std::to_string(*row.signal) : "silent");
    signal->setSignal(row.signal);
    auto task = makeTask();
    const size_t before = listener->ends().size();
    const size_t asked = signal->queries();
    onMain([&] { task->start(); });
    // The clock must not move before the query has reached the device, or the time could pass
    // before the task is waiting for a signal.
    ASSERT_TRUE(testbed::waitUntil([&] { return signal->queries() > asked; }));
    if (!row.signal) {
      // A predicate that is never true makes this a real pause of 200 ms, which lets work still
      // under way settle before the manual clock moves.
      testbed::waitUntil([] { return false; }, std::chrono::milliseconds(200));
      // At 1999 ms the task must still be waiting; the next millisecond completes the 2 s and it
      // goes on without a signal.
      clock->advance(std::chrono::milliseconds(1999));
      EXPECT_EQ(listener->ends().size(), before);
      clock->advance(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waitForEnds(before + 1));
    auto end = listener->ends().back();
    EXPECT_EQ(task->signalLimit(), -60);
    // The warning arrives as an end with code 5005, yet the task is not over: continueWarningTask
    // leads to a second end, hence before + 2.
    if (row.warns) {
      ASSERT_TRUE(end.error);
      EXPECT_EQ(end.error->code, 5005);
      EXPECT_EQ(end.error->message, "device's signal not conform to limit");
      // The app goes on: the confirmation follows without another check.
      const size_t limits = callsTo(kRssiApi);
      onMain([&] { task->continueWarningTask(); });
      ASSERT_TRUE(waitForEnds(before + 2));
      EXPECT_TRUE(listener->ends().back().success);
      EXPECT_EQ(callsTo(kRssiApi), limits);
    } else {
      EXPECT_TRUE(end.success) << (end.error ? end.error->message : "");
    }
  }
}

TEST_F(WifiTaskTest, NoSignalQueryWithoutALimitAndNoLimitQueryForProductUpgradesOrOtherMethods) {
  world.setRssiLimit("wifi-1", Value{{"supported", false}, {"value", -60}});
  // The cloud is asked once and answers that no limit is supported. The value of -60 beside it is
  // then ignored and the device is never queried.
  auto unsupported = makeTask();
  onMain([&] { unsupported->start(); });
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends().back().success);
  EXPECT_EQ(signal->queries(), 0u);
  EXPECT_EQ(callsTo(kRssiApi), 1u);

  fixture.cloud().on(kPidApi, "1.0", [](const testbed::CloudCall&) { return testbed::CloudReply::ok(2); });
  // Mode 1 makes this a product upgrade; the next task stays in mode 0 and differs from the first
  // only in its method.
  auto product = makeTask("wifi-1", 0, 1);
  auto election = makeTask();
  onMain([&] { election->setMethod(5); });
  onMain([&] { product->start(); });
  ASSERT_TRUE(waitForEnds(2));
  onMain([&] { election->start(); });
  ASSERT_TRUE(waitForEnds(3));
  for (const auto& end : listener->ends()) EXPECT_TRUE(end.success);
  // Still the one call made by the first task: neither of the later two asked for a limit.
  EXPECT_EQ(callsTo(kRssiApi), 1u);
  EXPECT_EQ(signal->queries(), 0u);
}

TEST_F(WifiTaskTest, TheNormalConfirmationCarriesEveryQueuedTypeInOrder) {
  world.setRssiLimit("wifi-1", Value{{"supported", false}, {"value", 0}});
  // Must exist before the task starts, since it records only events posted during its lifetime.
  otatest::ApmEvents events;
  auto task = makeTask();
  onMain([&] {
    // makeTask attaches no event service; this test sets one because it also checks the analytics
    // event of the confirmation.
    auto event = std::make_shared<VanyxOTATaskEventService>();
    event->devId = "wifi-1";
    task->setEvent(event);
    VanyxFirmwareUpgradeModelList queue;
    // The order 9, 0, 1 is deliberately unsorted: a sorted list would send "0,1,9" and fail below.
    // This queue replaces the single entry set by makeTask.
    for (int64_t type : {9, 0, 1}) {
      queue.push_back(VanyxSmartFirmwareUpgradeModel::modelWithJSON(Value{{"type", type}}));
    }
    task->setInqueueFirmwares(queue);
    task->start();
  });
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends().back().success);
  auto calls = fixture.cloud().callsTo(kConfirmApi);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData, (Value{{"devId", "wifi-1"}, {"types", "9,0,1"}}));
  // Type 9 moved from 1 to 2 although the task's own firmware is type 0, so the queue decides what
  // is confirmed.
  EXPECT_EQ(world.firmware("wifi-1", 9)["upgradeStatus"], 2);
  EXPECT_EQ(events.ofType(kVanyxOTAEventTaskAppSuccess).size(), 1u);
}

TEST_F(WifiTaskTest, TheProductConfirmationEndsByTheCloudsStatus) {
  // The handler holds its own reference to the value, and the atomic lets the test change the
  // answer while the cloud may be reading it.
  auto status = std::make_shared<std::atomic<int64_t>>(0);
  fixture.cloud().on(kPidApi, "1.0", [status](const testbed::CloudCall&) { return testbed::CloudReply::ok(status->load()); });
  struct Row {
    int64_t status;
    bool success;
  };
  size_t ends = 0;
  // Statuses 2 and 3 count as confirmed. 1 and 4 end with 5099 and the number in the message, as
  // in "(status 4)".
  for (const Row& row : std::vector<Row>{{2, true}, {3, true}, {1, false}, {4, false}}) {
    SCOPED_TRACE(row.status);
    *status = row.status;
    auto task = makeTask("wifi-1", 0, 1);
    onMain([&] { task->start(); });
    ASSERT_TRUE(waitForEnds(++ends));
    auto end = listener->ends().back();
    EXPECT_EQ(end.success, row.success);
    if (!row.success) {
      ASSERT_TRUE(end.error);
      EXPECT_EQ(end.error->code, 5099);
      EXPECT_EQ(end.error->message, "comfirm pid update fail.(status " + std::to_string(row.status) + ")");
    }
  }
  // The product confirmation names the version set by makeTask and, unlike the normal one, sends
  // no types.
  EXPECT_EQ(fixture.cloud().callsTo(kPidApi).back().postData, (Value{{"devId", "wifi-1"}, {"version", "2.0.0"}}));
}

TEST_F(WifiTaskTest, CloudFailuresEndWithTheirOwnCodes) {
  // No limit to check, so the first task gets as far as the confirmation that is set to fail.
  world.setRssiLimit("wifi-1", Value{{"supported", false}, {"value", 0}});
  world.failApi(kConfirmApi, "SERVICE_BUSY");
  auto task = makeTask();
  onMain([&] { task->start(); });
  ASSERT_TRUE(waitForEnds(1));
  auto end = listener->ends().back();
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->code, 5017);
  // The code says which step failed, while the cloud's own error code survives as the failure
  // reason.
  EXPECT_EQ(end.error->failureReason(), "SERVICE_BUSY");
  EXPECT_FALSE(end.error->message.empty());
  world.restoreApi(kConfirmApi);

  world.failApi(kRssiApi, "SERVICE_BUSY");
  world.setRssiLimit("wifi-1", Value{{"supported", true}, {"value", -60}});
  auto limited = makeTask();
  onMain([&] { limited->start(); });
  ASSERT_TRUE(waitForEnds(2));
  EXPECT_EQ(listener->ends().back().error->code, 5004);

  // A mode the cloud confirms neither way ends at once instead of never.
  auto odd = makeTask("wifi-1", 0, 2);
  // The limit query is still set to fail here; continuing goes past it, straight to the choice of
  // confirmation by mode.
  onMain([&] { odd->continueWarningTask(); });
  ASSERT_TRUE(waitForEnds(3));
  EXPECT_EQ(listener->ends().back().error->code, 5099);
  EXPECT_EQ(listener->ends().back().error->message, "the firmware not support use this way");
  EXPECT_EQ(listener->ends().size(), 3u);
}

TEST_F(WifiTaskTest, ContinueConfirmsWithoutTheChecksAndCancelWorksOnlyWhileQueued) {
  // Offline now, so start() would end with 5012. Success below shows that continuing skips the
  // online check as well.
  cacheDevice("wifi-1", [](auto& m) { m.setIsOnline(false); });
  auto task = makeTask();
  onMain([&] { task->continueWarningTask(); });
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends().back().success);
  EXPECT_EQ(callsTo(kRssiApi), 0u);
  EXPECT_EQ(signal->queries(), 0u);

  // Only status 5 can be cancelled. With 4 and 2 the task refuses by itself and the cloud's cancel
  // count stays the same.
  for (uint64_t status : {4u, 2u, 5u}) {
    SCOPED_TRACE(status);
    auto outcome = std::make_shared<std::promise<std::optional<VanyxError>>>();
    const size_t cancels = callsTo("vanyx.m.device.upgrade.cancel");
    onMain([&] {
      // Status and cancel share one main-queue block, so nothing can change the status in between.
      task->status()->upgradeStatus = status;
      task->cancelWithSuccess([outcome] { outcome->set_value(std::nullopt); },
                              [outcome](const VanyxError& e) { outcome->set_value(e); });
    });
    auto error = outcome->get_future().get();
    if (status == 5) {
      EXPECT_FALSE(error) << error->message;
      EXPECT_EQ(callsTo("vanyx.m.device.upgrade.cancel"), cancels + 1);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, 5099);
      EXPECT_EQ(error->message, "not support cancel");
      EXPECT_EQ(callsTo("vanyx.m.device.upgrade.cancel"), cancels);
    }
  }
  // The cancel answers through its own two blocks; the listener still has just the end of the
  // confirmation.
  EXPECT_EQ(listener->ends().size(), 1u);
}

TEST_F(WifiTaskTest, StopInAnyPhaseCallsNothingAndLeavesNoRequest) {
  useManualClock();
  struct Phase {
    const char* label;
    std::function<void()> arrange;
    std::function<bool()> reached;
  };
  // The phases share one world and build on each other. Releasing the held limit after the first
  // lets the second reach the signal query, and the third turns the limit off, so the still silent
  // device no longer matters.
  const std::vector<Phase> phases = {
      {"waiting for the limit", [&] { fixture.cloud().hold(kRssiApi); },
       [&] { return fixture.cloud().arrivedCount(kRssiApi) > 0; }},
      {"waiting for the signal", [&] { signal->setSignal(std::nullopt); }, [&] { return signal->queries() > 0; }},
      {"waiting for the confirmation",
       [&] {
         world.setRssiLimit("wifi-1", Value{{"supported", false}, {"value", 0}});
         fixture.cloud().hold(kConfirmApi);
       },
       [&] { return fixture.cloud().arrivedCount(kConfirmApi) > 0; }},
  };
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.label);
    phase.arrange();
    auto task = makeTask();
    onMain([&] { task->start(); });
    ASSERT_TRUE(testbed::waitUntil(phase.reached));
    onMain([&] { task->stop(); });
    // Polled, because a stopped request may take a moment to leave the session and the service.
    EXPECT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
    EXPECT_TRUE(testbed::waitUntil([&] { return task->service()->inFlightCount() == 0; }));
    EXPECT_EQ(task->device(), nullptr);
    // Gives everything late a chance to reach the stopped task: the held answers arrive and 3 s
    // pass the 2 s signal limit. None of it may become an end.
    fixture.cloud().releaseHeld();
    clock->advance(std::chrono::seconds(3));
    testbed::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(listener->ends().empty());
    // Stopping is final: a second stop, a continue and a new start all stay without an end.
    onMain([&] { task->stop(); task->continueWarningTask(); task->start(); });
    EXPECT_TRUE(listener->ends().empty());
  }
}

TEST_F(WifiTaskTest, ABrokerDropDuringTheSignalQueryStillGoesOn) {
  signal->setSignal(std::nullopt);
  useManualClock();
  auto task = makeTask();
  onMain([&] { task->start(); });
  ASSERT_TRUE(testbed::waitUntil([&] { return signal->queries() > 0; }));
  broker->stop();
  // Waits until the channel has noticed the drop, so the time runs out while the connection is
  // really gone.
  ASSERT_TRUE(testbed::waitUntil([] { return !VanyxSmartMQTTChannel::sharedInstance().isConnected(); }));
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(waitForEnds(1));
  // A lost connection is treated like a silent device: after 2 s the task goes on to the cloud's
  // confirmation and ends once, with success.
  EXPECT_TRUE(listener->ends().back().success);
  EXPECT_EQ(listener->ends().size(), 1u);
  broker->restart();
}

// What a device object's delegate hears of an update.
class UpdateDelegate : public VanyxSmartDeviceDelegate {
 public:
  // Stores a copy of the model for the test thread to read later, under the same lock.
  void otaUpdateStatusChanged(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& m) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(m);
  }
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> statuses() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> statuses_;
};

TEST_F(WifiTaskTest, AfterTheConfirmationTheDevicesProgressAndStatusReachItsDelegate) {
  testbed::FirmwareFiles files;
  files.addFile("wifi-fw.bin", Bytes(64 * 1024, 0x6b));
  Value record = files.record("wifi-fw.bin", 0);
  world.setFirmwares("wifi-1", Value::array({record}));
  world.setRssiLimit("wifi-1", Value{{"supported", false}, {"value", 0}});
  // Gets its own device object and delegate before the task starts, so no report can come too
  // early to be heard.
  auto watcher = VanyxSmartDevice::deviceWithDeviceId("wifi-1");
  auto delegate = std::make_shared<UpdateDelegate>();
  onMain([&] { watcher->setDelegate(delegate); });

  auto task = makeTask();
  onMain([&] { task->start(); });
  ASSERT_TRUE(waitForEnds(1));
  ASSERT_TRUE(listener->ends().back().success);
  EXPECT_EQ(world.firmware("wifi-1", 0)["upgradeStatus"], 2);

  // The device fetches and checks the file itself, then reports.
  EXPECT_TRUE(testbed::SimulatedSignalResponder::fetchAndCheck(world.firmware("wifi-1", 0)));
  signal->reportProgress(world, 0, 50);
  ASSERT_TRUE(testbed::waitUntil([&] { return !delegate->statuses().empty(); }));
  // A progress report reaches the delegate as a status model: status 2 with the percentage beside
  // it.
  EXPECT_EQ(delegate->statuses().back().upgradeStatus, 2u);
  EXPECT_EQ(delegate->statuses().back().progress, 50);
  EXPECT_EQ(world.progress("wifi-1", 0), 50);
  signal->reportStatus(0, 3);
  ASSERT_TRUE(testbed::waitUntil([&] { return delegate->statuses().size() >= 2; }));
  EXPECT_EQ(delegate->statuses().back().upgradeStatus, 3u);
  // The status report names only type 0 and status 3, yet the delegate sees progress 100 instead
  // of the earlier 50.
  EXPECT_EQ(delegate->statuses().back().progress, 100);
}

}  // namespace
}  // namespace vanyx
