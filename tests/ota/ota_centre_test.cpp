// The update centre and its executors, from the centre's operations to the device object's delegate, on the
// scripted firmware kit, the test cloud's firmware world and TLS file server, and the manual clock: the
// status sequence of an update, the start's refusals, one BLE/mesh transfer at a time, a running transfer
// never cut by another call, status queries and cancels, logout and sign-out, and unknown devices.
#include <gtest/gtest.h>

#include "account/smart_user.h"
#include "device/smart_device.h"
#include "ota/kit_task_fixture.h"
#include "ota/ota_center.h"
#include "ota/ota_excutor.h"
#include "ota/smart_device_ota.h"
#include "sdk/user_notifications.h"
#include "testbed/cloud/world_users.h"

namespace vanyx::otatest {
namespace {

// What a device object's delegate hears of its updates.
class StatusRecorder : public VanyxSmartDeviceDelegate {
 public:
  void otaUpdateStatusChanged(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& m) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(m);
  }
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> statuses() {
    // Drained before locking, because a delivery that runs in the drain needs the same
    // non-recursive mutex.
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // How many statuses arrived so far (callable on the main queue).
  size_t countHeard() {
    // Does not drain, so a status still waiting on the main queue is not counted. The sign-out
    // test depends on this when it asks, from inside the answer, what had been heard by then.
    std::lock_guard lock(mutex_);
    return statuses_.size();
  }
  std::vector<uint64_t> numbers() {
    std::vector<uint64_t> out;
    for (const auto& s : statuses()) out.push_back(s.upgradeStatus);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> statuses_;
};

// Joins the centre, a scripted kit for device type 1 and two cached BLE devices. A test starts an
// update through centre(), steers the transfer through `kit`, and reads the result from the
// recorder that watch() returns.
class OtaCentreTest : public KitTaskTest {
 protected:
  void SetUp() override {
    KitTaskTest::SetUp();
    VanyxOTACenter::sharedInstance().resetForTesting();
    kit = registerFirmwareKit({1});
    kit->expectedImage = image;
    cacheDevices();
  }
  // The two BLE devices of the tests, in the device cache.
  static void cacheDevices() {
    // Static and repeatable: the logout and sign-out tests call it again to put the same two
    // devices back into the cache. It returns after the cache writes are done, so a following
    // start finds them.
    for (const char* id : {"ble-a", "ble-b"}) {
      auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", id}, {"productId", "pid1"}});
      model->setDeviceType(1);
      model->setCapability(1024);
      model->setIsOnline(true);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    }
    testbed::waitForCoreCacheWrites();
  }
  void TearDown() override {
    // Device objects are released on the main queue, as they were made there, and before the
    // centre is reset.
    onMain([&] { watchers.clear(); });
    VanyxOTACenter::sharedInstance().resetForTesting();
    testbed::drainMainQueue();
    KitTaskTest::TearDown();
  }
  static VanyxOTACenter& centre() { return VanyxOTACenter::sharedInstance(); }

  // A delegate on a device object of `devId`.
  std::shared_ptr<StatusRecorder> watch(const std::string& devId) {
    auto recorder = std::make_shared<StatusRecorder>();
    onMain([&] {
      auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
      device->setDelegate(recorder);
      watchers.push_back(device);
    });
    recorders.push_back(recorder);
    return recorder;
  }
  // Firmware records of the served file, of `types`, with `status`.
  VanyxFirmwareUpgradeModelList firmwares(std::vector<int64_t> types, uint64_t status = 1) {
    VanyxFirmwareUpgradeModelList list;
    for (int64_t t : types) {
      Value r = files.record("fw.bin", t);
      r["upgradeStatus"] = status;
      list.push_back(VanyxSmartFirmwareUpgradeModel::modelWithJSON(r));
    }
    return list;
  }
  // Counts how often `status` occurs in the whole record, so `times` separates a repeated status
  // from its first occurrence. With two firmwares, waiting for 3 once would return after the first
  // of them.
  bool waitForStatus(const std::shared_ptr<StatusRecorder>& r, uint64_t status, size_t times = 1) {
    return testbed::waitUntil(
        [&] {
          size_t n = 0;
          for (auto s : r->numbers()) n += s == status ? 1 : 0;
          return n >= times;
        },
        std::chrono::seconds(20));
  }
  bool registered(const std::string& devId) { return static_cast<bool>(centre().getExcutor(devId)); }

  std::vector<std::shared_ptr<VanyxSmartDevice>> watchers;
  std::vector<std::shared_ptr<StatusRecorder>> recorders;
};

TEST_F(OtaCentreTest, ABleUpdateGoesThroughPreparingRunningAndDoneAndLeavesTheRegistry) {
  auto r = watch("ble-a");
  centre().startFirmwareUpdate("ble-a", firmwares({1}));
  ASSERT_TRUE(waitForStatus(r, 3));
  // The full sequence is compared, so a repeated or additional status fails the test as well as a
  // missing one. The registry is then checked without another wait: the executor must be gone by
  // the time the done status has been seen.
  EXPECT_EQ(r->numbers(), (std::vector<uint64_t>{100, 2, 3}));
  EXPECT_EQ(r->statuses().back().type, 1);
  EXPECT_FALSE(registered("ble-a"));
  EXPECT_EQ(kit->wrongImages, 0);
  EXPECT_EQ(kit->sends(), 1u);
}

TEST_F(OtaCentreTest, MeshAndElectionUpdatesTakeTheirMethodsRoads) {
  // A new script for device type 12 takes the place of the fixture's, so the expected image has to
  // be set on it again.
  kit = registerFirmwareKit({12});
  kit->expectedImage = image;
  auto sig = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "sig-a"}, {"productId", "pid1"}, {"nodeId", "0x0a"}});
  sig->setDeviceType(12);
  sig->setIsOnline(true);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(sig);
  // Differs from "sig-a" in its meta entry supportElection, which is what sends it down method 5
  // instead of method 4.
  auto elected = VanyxSmartDeviceModel::modelWithJSON(
      Value{{"devId", "sig-e"}, {"productId", "pid1"}, {"meta", {{"supportElection", true}}}});
  elected->setDeviceType(12);
  elected->setIsOnline(true);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(elected);
  testbed::waitForCoreCacheWrites();
  world.setFirmwares("sig-a", Value::array({files.record("fw.bin", 1)}));
  world.setFirmwares("sig-e", Value::array({files.record("fw.bin", 1)}));

  // Method 4: the phone sends the image, the cloud hears status 2 and the version, the app sees done.
  auto r = watch("sig-a");
  centre().startFirmwareUpdate("sig-a", firmwares({1}));
  ASSERT_TRUE(waitForStatus(r, 3));
  EXPECT_EQ(r->numbers(), (std::vector<uint64_t>{100, 2, 3}));
  EXPECT_EQ(kit->sends(), 1u);
  EXPECT_EQ(world.firmware("sig-a", 1).value("currentVersion", ""), files.record("fw.bin", 1)["version"].get<std::string>());
  EXPECT_FALSE(registered("sig-a"));

  // Method 5: the cloud updates it; the executor goes after the confirmation, without a done status.
  auto e = watch("sig-e");
  centre().startFirmwareUpdate("sig-e", firmwares({1}));
  // There is no done status to wait for on this road, so the test watches the cloud's record reach
  // 2 and then the registry lose the executor. The send count stays at the 1 left by "sig-a": the
  // phone sent nothing.
  ASSERT_TRUE(testbed::waitUntil([&] { return world.firmware("sig-e", 1).value("upgradeStatus", 0) == 2; }));
  ASSERT_TRUE(testbed::waitUntil([&] { return !registered("sig-e"); }));
  EXPECT_EQ(e->numbers(), (std::vector<uint64_t>{100}));
  EXPECT_EQ(kit->sends(), 1u);
}

TEST_F(OtaCentreTest, TwoFirmwaresPublishDoneAfterEach) {
  auto r = watch("ble-a");
  centre().startFirmwareUpdate("ble-a", firmwares({1, 9}));
  // Waits for the second done status; the first one comes while the other firmware has yet to be
  // sent.
  ASSERT_TRUE(waitForStatus(r, 3, 2));
  EXPECT_EQ(r->numbers(), (std::vector<uint64_t>{100, 2, 3, 100, 2, 3}));
  // The BLE order: type 9 goes first.
  EXPECT_EQ(r->statuses()[0].type, 9);
  EXPECT_EQ(r->statuses()[3].type, 1);
  EXPECT_FALSE(registered("ble-a"));
}

TEST_F(OtaCentreTest, AFailureCountsTheFirmwaresDoneInTheUpdateLevelEvent) {
  ApmEvents events;
  // Three firmwares are queued and the third send fails, so two end with status 3 and the last
  // with 4. That gives successNum 2 in the event. The error code is the number 5010 in the status
  // and the string "5010" in the event.
  kit->failAtSend = 3;
  auto r = watch("ble-a");
  centre().startFirmwareUpdate("ble-a", firmwares({1, 9, 10}));
  ASSERT_TRUE(waitForStatus(r, 4));
  EXPECT_EQ(r->numbers(), (std::vector<uint64_t>{100, 2, 3, 100, 2, 3, 100, 2, 4}));
  ASSERT_TRUE(r->statuses().back().error);
  EXPECT_EQ(r->statuses().back().error->code, 5010);
  EXPECT_FALSE(registered("ble-a"));
  auto failures = events.ofType(kVanyxOTAEventUpdateFailure);
  // One event for the whole update, not one per firmware.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["attributes"]["successNum"], 2);
  EXPECT_EQ(failures[0]["attributes"]["errorCode"], "5010");
  EXPECT_EQ(failures[0]["attributes"]["upgradeMethod"], 2);
}

TEST_F(OtaCentreTest, StartRefusalsArePublishedAsFailedStatus) {
  auto r = watch("ble-a");
  struct Row {
    const char* label;
    VanyxFirmwareUpgradeModelList list;
    uint64_t status;
    int64_t code;  // 0: no error
    std::string message;
  };
  // Makes a firmware that has an update but that the cloud does not allow. The reason text is
  // passed on as the error's message, and an empty reason stays empty.
  auto forbidden = [&](const std::string& remind) {
    auto list = firmwares({1});
    list[0]->setCanUpgrade(Value(0));
    list[0]->setRemind(remind);
    return list;
  };
  // Type 1 is both the latest and forbidden, while type 9 can be updated. The refusal for a
  // forbidden firmware must not be triggered by one that needs no update.
  auto latestForbidden = firmwares({1, 9});
  latestForbidden[0]->setUpgradeStatus(0);
  latestForbidden[0]->setCanUpgrade(Value(0));
  const std::vector<Row> rows = {
      {"no firmwares", {}, 4, 5001, "check no firmware"},
      {"all latest", firmwares({1}, 0), 4, 5000, "all versions are lateset"},
      {"one running in the cloud", firmwares({1, 9}, 2), 2, 0, ""},
      {"forbidden with a reason", forbidden("charge it first"), 4, 5013, "charge it first"},
      {"forbidden without a reason", forbidden(""), 4, 5013, ""},
  };
  // One recorder serves all the rows, so a row waits for the record to grow past what the previous
  // rows left and then reads the last entry.
  size_t seen = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    centre().startFirmwareUpdate("ble-a", row.list);
    ASSERT_TRUE(testbed::waitUntil([&] { return r->statuses().size() > seen; }));
    seen = r->statuses().size();
    auto s = r->statuses().back();
    EXPECT_EQ(s.upgradeStatus, row.status);
    if (row.code) {
      ASSERT_TRUE(s.error);
      EXPECT_EQ(s.error->code, row.code);
      EXPECT_EQ(s.error->message, row.message);
    } else {
      EXPECT_FALSE(s.error);
    }
    // A refused start leaves no executor behind, so it cannot block the next row's start.
    EXPECT_FALSE(registered("ble-a"));
  }
  // A latest firmware that the cloud forbids does not block the others.
  centre().startFirmwareUpdate("ble-a", latestForbidden);
  // None of the rows above ends in status 3, so the first 3 belongs to this start. The single send
  // covers the whole test: the refusals sent nothing, and type 9 is the one firmware that went
  // out.
  ASSERT_TRUE(waitForStatus(r, 3));
  EXPECT_EQ(kit->sends(), 1u);
}

TEST_F(OtaCentreTest, OneLocalTransferAtATimeAndARunningOneIsNeverCut) {
  // With the silent kit a transfer begins but does not end until finishSilentSend, which keeps the
  // slot taken for as long as the test needs.
  kit->send = FirmwareKitScript::Send::Silent;
  auto a = watch("ble-a");
  auto b = watch("ble-b");
  centre().startFirmwareUpdate("ble-a", firmwares({1}));
  ASSERT_TRUE(waitForSends(1));
  auto first = centre().getExcutor("ble-a");
  ASSERT_TRUE(first);

  // Another device's BLE update is refused while this one runs.
  centre().startFirmwareUpdate("ble-b", firmwares({1}));
  ASSERT_TRUE(waitForStatus(b, 4));
  ASSERT_TRUE(b->statuses().back().error);
  EXPECT_EQ(b->statuses().back().error->code, 5002);
  EXPECT_FALSE(registered("ble-b"));

  // A second start of the same device re-publishes the running status and keeps the transfer.
  const size_t before = a->statuses().size();
  centre().startFirmwareUpdate("ble-a", firmwares({1}));
  ASSERT_TRUE(testbed::waitUntil([&] { return a->statuses().size() > before; }));
  EXPECT_EQ(a->statuses().back().upgradeStatus, 2u);
  // The same executor with an unstopped task: the second start neither replaced it nor began
  // again.
  EXPECT_EQ(centre().getExcutor("ble-a"), first);
  EXPECT_FALSE(first->task()->isStopped());

  // The status comes from the executor, without the cloud.
  fixture.cloud().clearCalls();
  // Shared with the callback, so that an answer arriving late writes to memory that still exists.
  // The other tests here that wait for answers do the same.
  auto answered = std::make_shared<std::optional<VanyxSmartFirmwareUpgradeStatusModel>>();
  centre().getFirmwareUpdatingStatus(
      "ble-a", [answered](const VanyxSmartFirmwareUpgradeStatusModel& m) { *answered = m; },
      [](const VanyxError&) {});
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return answered->has_value();
  }));
  EXPECT_EQ((*answered)->upgradeStatus, 2u);
  EXPECT_TRUE(world.calls().empty());

  kit->finishSilentSend(true);
  ASSERT_TRUE(waitForStatus(a, 3));
  EXPECT_FALSE(registered("ble-a"));
  // The slot is free again.
  kit->send = FirmwareKitScript::Send::Succeed;
  // The device that got 5002 above is accepted now, which shows that finishing the first transfer
  // gave the slot back.
  centre().startFirmwareUpdate("ble-b", firmwares({1}));
  ASSERT_TRUE(waitForStatus(b, 3));
}

// Executors of many devices, not started: each found by its id, listed in the order they were added; one
// that replaces another of its device goes last and stops the old one, and removing the old one again
// leaves the new one registered.
TEST_F(OtaCentreTest, TheRegistryFindsEachOfManyDevicesAndKeepsTheOrderOfAdding) {
  constexpr int kDevices = 1000;
  std::vector<std::shared_ptr<VanyxOTAExcutor>> added;
  for (int i = 0; i < kDevices; ++i) {
    added.push_back(VanyxOTAExcutor::excutorWithDevId("queued-" + std::to_string(i), firmwares({1})));
    centre().addExcutor(added.back());
  }
  // A null executor is ignored; the list compared below is still exactly the added ones.
  centre().addExcutor(nullptr);
  // Steps of 97 probe ids 0, 97, 194 and so on up to 970, a spread over the registry without a
  // thousand assertions.
  for (int i = 0; i < kDevices; i += 97) EXPECT_EQ(centre().getExcutor("queued-" + std::to_string(i)), added[i]);
  EXPECT_EQ(centre().getExcutor("queued-x"), nullptr);
  EXPECT_EQ(centre().getExcutor(""), nullptr);
  EXPECT_EQ(centre().excutors(), added);

  auto replacement = VanyxOTAExcutor::excutorWithDevId("queued-500", firmwares({1}));
  centre().addExcutor(replacement);
  auto expected = added;
  // The expected list is built by hand the way the registry should behave: entry 500 is taken out
  // and its replacement appended. Replacing therefore does not keep the old place in the order.
  expected.erase(expected.begin() + 500);
  expected.push_back(replacement);
  EXPECT_EQ(centre().excutors(), expected);
  EXPECT_EQ(centre().getExcutor("queued-500"), replacement);
  // Removal goes by the executor itself and not by its device id. Otherwise a replaced executor
  // that finishes late would take its successor out of the registry.
  centre().removeExcutor(added[500]);  // the replaced one is no longer registered
  EXPECT_EQ(centre().getExcutor("queued-500"), replacement);

  centre().removeExcutor(added[0]);
  expected.erase(expected.begin());
  EXPECT_EQ(centre().excutors(), expected);
  EXPECT_EQ(centre().getExcutor("queued-0"), nullptr);
  // None of them took the transfer slot.
  EXPECT_FALSE(centre().currentHasBleOrMeshSubTaskBeyondDevId("ble-a"));
  centre().resetForTesting();
  testbed::drainMainQueue();
  EXPECT_TRUE(centre().excutors().empty());
  EXPECT_EQ(centre().getExcutor("queued-1"), nullptr);
}

TEST_F(OtaCentreTest, LogoutDropsEveryExecutorAndKeepsTheBootFlags) {
  kit->send = FirmwareKitScript::Send::Silent;
  auto a = watch("ble-a");
  centre().updateBootOTAWithDevid("ble-a", true);
  centre().startFirmwareUpdate("ble-a", firmwares({1}));
  ASSERT_TRUE(waitForSends(1));
  // Held from here on because the registry is empty after the logout, and the test still has to
  // see that the task was stopped.
  auto task = centre().getExcutor("ble-a")->task();
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
  testbed::drainMainQueue();
  EXPECT_TRUE(centre().excutors().empty());
  EXPECT_TRUE(task->isStopped());
  const size_t heard = a->statuses().size();
  // The kit reports success to a task that is already stopped; the unchanged count shows that
  // nothing of it reaches the delegate.
  kit->finishSilentSend(true);
  testbed::drainMainQueue();
  EXPECT_EQ(a->statuses().size(), heard);  // no callbacks later
  EXPECT_TRUE(centre().bootOTAStatusWithDeviceId("ble-a"));

  // The status query now goes to the cloud (for the device as the next session's home lists it again).
  cacheDevices();
  // The cloud lists the firmware with status 0, so there is no running update to report and the
  // query fails with 5099. Before the logout the executor would have answered without asking the
  // cloud.
  world.setFirmwares("ble-a", Value::array({Value{{"type", 1}, {"upgradeStatus", 0}}}));
  auto failed = std::make_shared<std::optional<VanyxError>>();
  centre().getFirmwareUpdatingStatus(
      "ble-a", [](const VanyxSmartFirmwareUpgradeStatusModel&) {}, [failed](const VanyxError& e) { *failed = e; });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return failed->has_value();
  }));
  EXPECT_EQ((*failed)->code, 5099);
  EXPECT_EQ((*failed)->message, "get upgrading fail.");
  EXPECT_FALSE(world.calls().empty());
}

TEST_F(OtaCentreTest, SignOutEndsARunningUpdateOnceWithTheSignedOutErrorBeforeItAnswers) {
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldUsers::User user;
  user.email = "ota@example.org";
  user.password = "pw";
  user.uid = "eu1600000000000otauid";
  user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
  users.addUser(user);
  // 0 means no answer yet, 1 success and 2 failure. The wait ends on either answer, and the
  // assertion after it tells which one came.
  auto signedIn = std::make_shared<std::atomic<int>>(0);
  VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [signedIn] { *signedIn = 1; },
                                                [signedIn](const VanyxError&) { *signedIn = 2; });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return signedIn->load() != 0;
  }));
  ASSERT_EQ(signedIn->load(), 1);
  testbed::drainMainQueue();
  cacheDevices();  // the signed-in user's home

  // The update waits on the silent kit's transfer when the user signs out.
  kit->send = FirmwareKitScript::Send::Silent;
  auto a = watch("ble-a");
  centre().startFirmwareUpdate("ble-a", firmwares({1}));
  ASSERT_TRUE(waitForSends(1));
  testbed::drainMainQueue();
  // Counted after a drain, so the statuses of the running transfer are all in it and the one that
  // sign-out adds is exactly `heard + 1`.
  const size_t heard = a->statuses().size();
  // Held across sign-out, as a task of the executor's own would hold it: the centre's drop of its executors
  // does not end the update, only their stop does.
  auto excutor = centre().getExcutor("ble-a");
  ASSERT_TRUE(excutor);
  auto task = excutor->task();

  // What the delegate had heard when sign-out answered.
  auto atAnswer = std::make_shared<std::atomic<size_t>>(0);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The count is taken inside the success callback, so it holds what the delegate had heard at
  // that moment. The failure callback sets just the flag: the wait still ends, and atAnswer stays
  // 0, which the comparison below rejects.
  VanyxSmartUser::sharedInstance().loginOut(
      [a, atAnswer, answered] {
        *atAnswer = a->countHeard();
        *answered = true;
      },
      [answered](const VanyxError&) { *answered = true; });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return answered->load();
  }));
  EXPECT_TRUE(centre().excutors().empty());
  EXPECT_TRUE(excutor->task()->isStopped());
  EXPECT_TRUE(task->isStopped());
  // The device finishing its transfer later, and the clock moving on, change nothing.
  kit->finishSilentSend(true);
  testbed::drainMainQueue();
  // Moves the manual clock well on, so that a timer left over from the stopped update would fire
  // here and show up as another status or send.
  advance(std::chrono::seconds(120));
  testbed::drainMainQueue();
  EXPECT_EQ(kit->sends(), 1u);
  const auto statuses = a->statuses();
  ASSERT_EQ(statuses.size(), heard + 1) << "one last status, nothing after it";
  EXPECT_EQ(atAnswer->load(), heard + 1) << "heard before sign-out answered";
  EXPECT_EQ(statuses.back().upgradeStatus, 4u);
  ASSERT_TRUE(statuses.back().error);
  EXPECT_EQ(statuses.back().error->code, 1530);
}

// Runs the same lookup for a cached and an uncached device. The known one shows that the recorded
// calls do fill up when the cloud is asked, which gives the empty record of the unknown one its
// meaning.
TEST_F(OtaCentreTest, TheFirmwareLookupOfAnUnknownDeviceFailsWith3006AndAsksTheCloudNothing) {
  struct Row {
    const char* devId;
    bool known;
  };
  world.setFirmwares("ble-a", Value::array({Value{{"type", 1}, {"upgradeStatus", 1}, {"currentVersion", "1.0.3"}}}));
  for (const Row& row : {Row{"ble-a", true}, Row{"no-such-device", false}}) {
    SCOPED_TRACE(row.devId);
    fixture.cloud().clearCalls();
    auto list = std::make_shared<std::optional<VanyxFirmwareUpgradeModelList>>();
    auto failed = std::make_shared<std::optional<VanyxError>>();
    // Both callbacks count here, so a lookup that answered twice, or through both of them, is
    // caught by the check for exactly 1.
    auto answers = std::make_shared<std::atomic<int>>(0);
    centre().checkFirmware(
        row.devId, Value(), [list, answers](const VanyxFirmwareUpgradeModelList& l) { *list = l; ++*answers; },
        [failed, answers](const VanyxError& e) { *failed = e; ++*answers; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return answers->load() > 0;
    }));
    // One more drain after the first answer, to let a second one that is already queued arrive
    // before the count is checked.
    testbed::drainMainQueue();
    EXPECT_EQ(answers->load(), 1);
    EXPECT_EQ(list->has_value(), row.known);
    EXPECT_EQ(failed->has_value(), !row.known);
    if (!row.known) {
      EXPECT_EQ((*failed)->domain, "com.vanyx.smart.devicecorekit");
      EXPECT_EQ((*failed)->code, 3006);
      EXPECT_NE((*failed)->message.find("no-such-device"), std::string::npos);
      EXPECT_TRUE(fixture.cloud().calls().empty());
    } else {
      ASSERT_FALSE(list->value().empty());
      EXPECT_FALSE(fixture.cloud().calls().empty());
    }
  }
}

TEST_F(OtaCentreTest, CancelAndStatusAnswerByTheCloudsList) {
  struct Row {
    const char* label;
    Value cloud;
    bool success;
    std::string message;
    bool cancelCall;
  };
  // The cloud's status decides: with 1 nothing is running and the cancel succeeds without a call;
  // with 5 the cancel call is made; with 13 the cancel fails and no call is made.
  const std::vector<Row> rows = {
      {"nothing in progress", Value::array({Value{{"type", 1}, {"upgradeStatus", 1}}}), true, "", false},
      {"waiting", Value::array({Value{{"type", 1}, {"upgradeStatus", 5}}}), true, "", true},
      {"only queued", Value::array({Value{{"type", 1}, {"upgradeStatus", 13}}}), false, "cancel fail.", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    world.setFirmwares("ble-a", row.cloud);
    fixture.cloud().clearCalls();
    // The outer optional tells whether an answer came, the inner one whether it was an error.
    // Success stores an empty inner value, so has_value() on the outer is true and on the inner is
    // false.
    auto done = std::make_shared<std::optional<std::optional<VanyxError>>>();
    centre().cancelFirmwareUpdate(
        "ble-a", [done] { *done = std::optional<VanyxError>(); }, [done](const VanyxError& e) { *done = e; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return done->has_value();
    }));
    EXPECT_EQ(!done->value().has_value(), row.success);
    if (!row.success) { EXPECT_EQ(done->value()->message, row.message); }
    EXPECT_EQ(!fixture.cloud().callsTo("m.vanyx.firmware.upgrade.cancel").empty(), row.cancelCall);
  }
  auto empty = std::make_shared<std::optional<VanyxError>>();
  // An empty device id is refused without the cloud, so draining the main queue is enough and no
  // wait is needed.
  centre().cancelFirmwareUpdate("", [] {}, [empty](const VanyxError& e) { *empty = e; });
  testbed::drainMainQueue();
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ((*empty)->code, 1501);

  // A cloud update in upgrade mode 1 whose progress query fails answers 90.
  world.setFirmwares("ble-a", Value::array({Value{{"type", 1}, {"upgradeStatus", 2}, {"upgradeMode", 1}}}));
  // The list still says that an update is running, but the call for its progress fails. The query
  // then answers through the success callback with the cloud's status 2 and progress 90, not
  // through the failure callback.
  world.failApi("vanyx.m.device.upgrade.process.info");
  auto answered = std::make_shared<std::optional<VanyxSmartFirmwareUpgradeStatusModel>>();
  centre().getFirmwareUpdatingStatus(
      "ble-a", [answered](const VanyxSmartFirmwareUpgradeStatusModel& m) { *answered = m; },
      [](const VanyxError&) {});
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return answered->has_value();
  }));
  EXPECT_EQ((*answered)->upgradeStatus, 2u);
  EXPECT_EQ((*answered)->progress, 90);
}

TEST_F(OtaCentreTest, TheDeviceObjectsFirmwareOperations) {
  // An empty start reaches the delegate as a failed status.
  auto r = watch("ble-a");
  auto device = watchers.back();
  // An empty list takes the same path as in the refusal test, so the error 5001 comes to the
  // delegate and not as a return value of the call.
  onMain([&] { startFirmwareUpgrade(*device, {}); });
  ASSERT_TRUE(waitForStatus(r, 4));
  ASSERT_TRUE(r->statuses().back().error);
  EXPECT_EQ(r->statuses().back().error->code, 5001);

  struct Row {
    const char* label;
    Value modes;
    bool autoUpgrade;
    bool supported;
  };
  for (const Row& row : {Row{"modes listed", Value::array({0}), false, true},
                         Row{"automatic update only", Value::array(), true, true},
                         Row{"neither", Value::array(), false, false}}) {
    SCOPED_TRACE(row.label);
    // The changes are made to the model in the cache, and the device object's answer follows them.
    // A listed mode or automatic update is enough on its own; with neither, checking is not
    // supported.
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("ble-a");
    model->setOtaUpgradeModes(row.modes);
    model->setSupportAuto(row.autoUpgrade);
    EXPECT_EQ(isSupportCheckFirmware(*device), row.supported);
  }

  world.setFirmwares("ble-a", Value::array({Value{{"type", 1}, {"upgradeStatus", 1}, {"currentVersion", "1.0.3"}}}));
  auto members = std::make_shared<std::optional<VanyxMemberCheckFirmwareInfoList>>();
  onMain([&] {
    memberCheckFirmwareStatus(
        *device, [members](const VanyxMemberCheckFirmwareInfoList& list) { *members = list; },
        [](const VanyxError&) {});
  });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return members->has_value();
  }));
  ASSERT_EQ((*members)->size(), 1u);
  // The first dereference goes through the shared pointer, the second through the optional, to
  // reach the list.
  EXPECT_EQ((**members)[0]->type(), 1);
  EXPECT_EQ((**members)[0]->version(), "1.0.3");
}

// Needs no fixture, as the function turns an answer into records without a device or the cloud. A
// record takes both a channel and its version: in the second row channel 0 has no softVer, so just
// type 9 comes out. The channel may be a number or, as the "9" of the first row, a string.
TEST(LocalFirmwareInfoTest, RecordsComeFromCompletePairsOnly) {
  struct Row {
    const char* label;
    Value answer;
    std::vector<std::pair<int64_t, std::string>> records;
  };
  const std::vector<Row> rows = {
      {"both pairs", Value{{"options_otaChannel", 0}, {"softVer", "1.2.0"}, {"modules_otaChannel", "9"},
                           {"modules_softVer", "3.1"}},
       {{0, "1.2.0"}, {9, "3.1"}}},
      {"a channel without its version", Value{{"options_otaChannel", 0}, {"modules_otaChannel", 9},
                                              {"modules_softVer", "3.1"}},
       {{9, "3.1"}}},
      {"neither", Value{{"softVer", "1.2.0"}}, {}},
      {"not a dictionary", Value::array({1}), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::pair<int64_t, std::string>> got;
    for (const auto& r : vanyxsdk_localFirmwareInfoFromAnswer(row.answer)) got.emplace_back(r->type(), r->currentVersion());
    // Sorted by type, so the test does not depend on the order in which the records are made. The
    // expected rows are written in that order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.records);
  }
}

}  // namespace
}  // namespace vanyx::otatest

namespace vanyx::otatest {
namespace {

// A start whose firmwares are all the latest drops the device's executor, not only tells the app: the status
// queries and the one-transfer check no longer find it.
TEST_F(OtaCentreTest, AllLatestDropsTheDevicesExecutor) {
  auto r = watch("ble-a");
  // Registered by hand and never started, so it has no transfer that would protect it from being
  // dropped.
  auto stale = VanyxOTAExcutor::excutorWithDevId("ble-a", firmwares({1}));
  onMain([&] { centre().addExcutor(stale); });
  ASSERT_TRUE(registered("ble-a"));
  centre().startFirmwareUpdate("ble-a", firmwares({1}, 0));
  ASSERT_TRUE(waitForStatus(r, 4));
  ASSERT_TRUE(r->statuses().back().error);
  EXPECT_EQ(r->statuses().back().error->code, 5000);
  EXPECT_FALSE(registered("ble-a"));
  EXPECT_TRUE(centre().excutors().empty());
}

// The executor's own cancel and list replacement, which the centre does not call: a cancel without a task is
// refused; a new list starts its first firmware.
TEST_F(OtaCentreTest, TheExecutorsCancelWithoutATaskAndItsListReplacement) {
  auto r = watch("ble-a");
  // Begins with an empty list and is not registered, so it has no task when the cancel comes. The
  // refusal is checked right after the block, without a wait: it must be given within the call
  // itself.
  auto excutor = VanyxOTAExcutor::excutorWithDevId("ble-a", {});
  auto refused = std::make_shared<std::optional<VanyxError>>();
  onMain([&] {
    excutor->cancelWithSuccess([] {}, [refused](const VanyxError& e) { *refused = e; });
  });
  ASSERT_TRUE(refused->has_value());
  EXPECT_EQ((*refused)->code, 5099);
  EXPECT_EQ((*refused)->message, "not support cancel");

  onMain([&] {
    // Added to the registry before it gets its list, because updateFirmwares starts the first
    // firmware at once.
    centre().addExcutor(excutor);
    excutor->updateFirmwares(firmwares({1}));
  });
  ASSERT_TRUE(waitForStatus(r, 3));
  EXPECT_EQ(kit->sends(), 1u);
  // The firmware is no longer in the list once it has been handled, so an update that is done
  // leaves the list empty.
  EXPECT_TRUE(excutor->firmwares().empty());
}

}  // namespace
}  // namespace vanyx::otatest
