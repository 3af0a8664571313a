// Extension modules against a simulated module device and the test cloud: activation per module type and
// trigger (the query, the report the cloud checks, the payload the device reads), the checks that end a call
// at once, the confirmation order with a deadline per activation, a failed write, the records a device sends
// by itself (plug-state announcements, listeners, reports, automatic activation), the module type read from
// the cached record, and the manager's forwarding from pairing and connection.
#include "ble_ext_module_fixture.h"

namespace vanyx::extmoduletest {
namespace {

constexpr uint8_t kNB = 1;
constexpr uint8_t kWiFi = 2;
constexpr uint8_t kCat1 = 3;

Value fiveKeys(const std::string& devId) { return testbed::WorldExtModules::defaultReport(devId); }

TEST(BleExtModuleRecordTest, ModuleTypeOfARecord) {
  struct Case {
    const char* name;
    std::optional<Bytes> record;
    int64_t type;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, -1},
      {"unreadable (flag 0)", Bytes{0x00, 0x02, 0x00}, -1},
      {"unreadable (two bytes)", Bytes{0x01, 0x02}, -1},
      {"NB-IoT unplugged", testbed::extModuleRecord(kNB, 0), 1},
      {"NB-IoT plugged", testbed::extModuleRecord(kNB, 1), 1},
      {"Wi-Fi unplugged", testbed::extModuleRecord(kWiFi, 0), 0},
      {"Wi-Fi plugged", testbed::extModuleRecord(kWiFi, 1), 2},
      {"Cat.1 plugged", testbed::extModuleRecord(kCat1, 3), 3},
      {"another type plugged", testbed::extModuleRecord(9, 1), 9},
      {"no plug-state entry", testbed::extModuleRecordOf(0x01, kCat1, {}), 0},
      // The plug state is read; the bind entry after it claims more than the record holds and ends the walk.
      {"an entry past the end", Bytes{0x01, 0x02, 0x02, 0x02, 0x00, 0x01, 0x01, 0x05, 0x00, 0x09, 0x01}, 2},
      {"plug state past the end", Bytes{0x01, 0x02, 0x01, 0x02, 0x00, 0x05, 0x01}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VanyxSmartExtModuleManager::moduleTypeOfRecord(c.record), c.type);
  }
  Bytes cut = testbed::extModuleRecordOf(0x01, kWiFi, {{2, {0x01}}, {5, {0x01}}});
  cut.pop_back();  // the bind entry's value is missing
  EXPECT_EQ(VanyxSmartExtModuleManager::moduleTypeOfRecord(cut), 2);
}

TEST_F(BleExtModuleTest, ActivationPerModuleTypeAndTrigger) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  struct Case {
    const char* name;
    Bytes record;
    std::function<void(ExtOutcome&)> call;
    int reportType;
    int trigger;
    std::optional<uint8_t> payloadType;  // none: no payload written
    Value params;                        // what the device reads
    bool waitsForCloud;
    std::string failure;  // empty: success
  };
  const std::string d = kDevId;
  Value wifi = fiveKeys(d);
  wifi["ssid"] = "home-net";
  wifi["pwd"] = "pass-word-1";
  const Value cat1 = fiveKeys(d);
  Value nb = Value{{"localKey", cat1["localKey"]}, {"env", cat1["env"]}, {"region", cat1["region"]},
                   {"d", cat1["devId"]}, {"s", cat1["secKey"]}};
  const std::vector<Case> cases = {
      {"Wi-Fi, manual, through the manager's Wi-Fi form", testbed::extModuleRecord(kWiFi, 1),
       [&](ExtOutcome& o) { manager().activateExtendedWiFiModule(d, false, "home-net", "pass-word-1", o.success(), o.failure()); },
       1, 2, kWiFi, wifi, true, ""},
      {"Cat.1, manual, through the manager's parameter form", testbed::extModuleRecord(kCat1, 1),
       [&](ExtOutcome& o) { manager().activateExtendedModule(d, Value{{"auto", false}}, o.success(), o.failure()); },
       1, 2, kCat1, cat1, true, ""},
      // The dispatcher hands the answer to the record handling too: its report and activation are the road's.
      {"Cat.1, manual, an answer that asks for its report: reported and written once",
       testbed::extModuleRecord(kCat1, 1, 1, 1),
       [&](ExtOutcome& o) { modules().activateExtendedModule(d, false, o.success(), o.failure()); }, 1, 2, kCat1,
       cat1, true, ""},
      {"Cat.1, automatic: success follows the write", testbed::extModuleRecord(kCat1, 1),
       [&](ExtOutcome& o) { manager().activateExtendedModule(d, true, o.success(), o.failure()); }, 1, 1, kCat1, cat1,
       false, ""},
      {"Wi-Fi, automatic, with name and password", testbed::extModuleRecord(kWiFi, 1),
       [&](ExtOutcome& o) {
         modules().activateExtendedModule(d, Value{{"auto", true}, {"ssid", "home-net"}, {"pwd", "pass-word-1"}},
                                          o.success(), o.failure());
       },
       1, 1, kWiFi, wifi, false, ""},
      {"NB-IoT plugged, manual: success follows the write", testbed::extModuleRecord(kNB, 1),
       [&](ExtOutcome& o) { modules().activeExtenModuleByBLEActived(d, o.success(), o.failure()); }, 1, 2, kNB, nb,
       false, ""},
      {"NB-IoT unplugged: reported as type 2, never written", testbed::extModuleRecord(kNB, 0),
       [&](ExtOutcome& o) { manager().activateExtendedModule(d, false, o.success(), o.failure()); }, 2, 2,
       std::nullopt, Value(), false, "BLE_FRONT_OPERATION_ILLEGAL"},
      {"Wi-Fi unplugged: reported as type 2", testbed::extModuleRecord(kWiFi, 0),
       [&](ExtOutcome& o) { modules().activateExtendedModule(d, Value::object(), o.success(), o.failure()); }, 2, 2,
       std::nullopt, Value(), false, "Invalid ssid or pwd to activate WiFi extended module."},
      {"Wi-Fi without a name: query and report, then refused", testbed::extModuleRecord(kWiFi, 1),
       [&](ExtOutcome& o) { modules().activateExtendedModule(d, Value{{"pwd", "x"}}, o.success(), o.failure()); }, 1,
       2, std::nullopt, Value(), false, "Invalid ssid or pwd to activate WiFi extended module."},
      {"another module type", testbed::extModuleRecord(7, 1),
       [&](ExtOutcome& o) { modules().activateExtendedModule(d, false, o.success(), o.failure()); }, 1, 2,
       std::nullopt, Value(), false, "Unsupported extended module types"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setQueryAnswer(peer, c.record);
    const size_t queries = peer->queries();
    const size_t reports = extCloud.calls().size();
    const size_t payloads = peer->activations().size();
    ExtOutcome outcome;
    c.call(outcome);
    ASSERT_TRUE(pacedUntil([&] {
      return outcome.ends() == 1 || (c.waitsForCloud && peer->activations().size() == payloads + 1);
    }));
    waitForCloud();
    settle();
    EXPECT_EQ(peer->queries(), queries + 1);
    const auto calls = extCloud.calls();
    ASSERT_EQ(calls.size(), reports + 1);
    EXPECT_TRUE(calls.back().wellFormed) << calls.back().postData.dump();
    EXPECT_EQ(calls.back().postData.value("devId", ""), d);
    EXPECT_EQ(calls.back().record, hexWithoutFlag(c.record));
    EXPECT_EQ(calls.back().type, c.reportType);
    EXPECT_EQ(calls.back().triggerType, c.trigger);
    const auto activations = peer->activations();
    ASSERT_EQ(activations.size(), payloads + (c.payloadType ? 1 : 0));
    if (c.payloadType) {
      const auto& a = activations.back();
      EXPECT_TRUE(a.wellFormed);
      EXPECT_EQ(a.moduleType, *c.payloadType);
      EXPECT_EQ(a.kind, 1);
      EXPECT_EQ(a.params, c.params);
    }
    if (c.waitsForCloud) {
      EXPECT_EQ(outcome.ends(), 0) << "a manual Wi-Fi or Cat.1 activation waits for the cloud";
      EXPECT_EQ(modules().pendingActivations(d), 1u);
      confirm(d);
      ASSERT_TRUE(pacedUntil([&] { return outcome.ends() == 1; }));
    }
    settle();
    EXPECT_EQ(outcome.ends(), 1);
    EXPECT_FALSE(outcome.offMain.load());
    if (c.failure.empty()) {
      EXPECT_EQ(outcome.successes.load(), 1) << outcome.message();
    } else {
      EXPECT_EQ(outcome.message(), c.failure);
      EXPECT_EQ(outcome.domain(), kVanyxBleExtModuleErrorDomain);
      EXPECT_EQ(outcome.code(), -1);
    }
    EXPECT_EQ(modules().pendingActivations(d), 0u);
  }
}

TEST_F(BleExtModuleTest, ACallThatCannotStartEndsAtOnceOnMain) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  cacheDevice("vdevextnosession0001", "extnosessionuuid1");
  struct Case {
    const char* name;
    std::function<void(ExtOutcome&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty device id", [&](ExtOutcome& o) { manager().activateExtendedModule("", true, o.success(), o.failure()); },
       "Invalid devId"},
      {"empty device id, parameter form",
       [&](ExtOutcome& o) { modules().activateExtendedModule("", Value::object(), o.success(), o.failure()); },
       "Invalid devId"},
      {"empty password",
       [&](ExtOutcome& o) { manager().activateExtendedWiFiModule(kDevId, false, "net", "", o.success(), o.failure()); },
       "Invalid ssid or pwd"},
      {"empty name",
       [&](ExtOutcome& o) { modules().activateExtendedWiFiModule(kDevId, false, "", "pw", o.success(), o.failure()); },
       "Invalid ssid or pwd"},
      {"a device the cache does not know",
       [&](ExtOutcome& o) { modules().activateExtendedModule("vdevunknown", false, o.success(), o.failure()); },
       "Failed to query VanyxSmartDevice object by devId, the device cache was not found"},
      {"a cached device without a BLE session",
       [&](ExtOutcome& o) { modules().activateExtendedModule("vdevextnosession0001", false, o.success(), o.failure()); },
       "Invalid devInfo to query the extended module."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExtOutcome outcome;
    c.call(outcome);
    settle();
    EXPECT_EQ(outcome.failures.load(), 1);
    EXPECT_EQ(outcome.successes.load(), 0);
    EXPECT_FALSE(outcome.offMain.load());
    EXPECT_EQ(outcome.message(), c.message);
  }
  EXPECT_EQ(peer->queries(), 0u);
  EXPECT_TRUE(extCloud.calls().empty());
  // An unreadable answer.
  setQueryAnswer(peer, Bytes{0x00, 0x02, 0x00});
  ExtOutcome unreadable;
  modules().activateExtendedModule(kDevId, false, unreadable.success(), unreadable.failure());
  ASSERT_TRUE(pacedUntil([&] { return unreadable.ends() == 1; }));
  EXPECT_EQ(unreadable.message(), "Invalid module information data");
  // A report the cloud refuses, and an answer without a report model.
  setQueryAnswer(peer, testbed::extModuleRecord(kCat1, 1));
  extCloud.failReport(kDevId, "DEVICE_NOT_EXIST");
  ExtOutcome refused;
  modules().activateExtendedModule(kDevId, false, refused.success(), refused.failure());
  ASSERT_TRUE(pacedUntil([&] { return refused.ends() == 1; }));
  EXPECT_NE(refused.domain(), kVanyxBleExtModuleErrorDomain);
  extCloud.answerReport(kDevId, Value::array());
  ExtOutcome noModel;
  modules().activateExtendedModule(kDevId, false, noModel.success(), noModel.failure());
  ASSERT_TRUE(pacedUntil([&] { return noModel.ends() == 1; }));
  EXPECT_EQ(noModel.message(), "Invalid module report response data");
  waitForCloud();
  settle();
  EXPECT_TRUE(peer->activations().empty());
  // A silent device: the query's own time-out (30 s) reaches the caller unchanged, and nothing is reported.
  setQueryAnswer(peer, std::nullopt);
  ExtOutcome silent;
  const size_t reportsBefore = extCloud.calls().size();
  const size_t asked = peer->queries();
  modules().activateExtendedModule(kDevId, false, silent.success(), silent.failure());
  ASSERT_TRUE(pacedUntil([&] { return peer->queries() == asked + 1; }));
  advance(29.5);
  EXPECT_EQ(silent.ends(), 0);
  advance(1.0);
  ASSERT_TRUE(pacedUntil([&] { return silent.ends() == 1; }));
  EXPECT_EQ(silent.domain(), "com.ble.www");
  EXPECT_EQ(silent.code(), 106);
  EXPECT_EQ(extCloud.calls().size(), reportsBefore);
}

TEST_F(BleExtModuleTest, ConfirmationsCompleteTheOldestAndEachActivationHasItsOwnDeadline) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  setQueryAnswer(peer, testbed::extModuleRecord(kWiFi, 1));
  auto start = [&](ExtOutcome& o) {
    const size_t written = peer->activations().size();
    modules().activateExtendedWiFiModule(kDevId, false, "net", "pw", o.success(), o.failure());
    ASSERT_TRUE(pacedUntil([&] { return peer->activations().size() == written + 1; }));
    settle();
  };
  // A confirmation for a device with nothing pending changes nothing.
  confirm(kDevId);
  settle();
  ExtOutcome first, second, third;
  start(first);
  advance(20);
  start(second);
  EXPECT_EQ(modules().pendingActivations(kDevId), 2u);
  // The first one's deadline fails only the first; the second keeps its own.
  advance(40.5);
  EXPECT_EQ(first.failures.load(), 1);
  EXPECT_EQ(first.message(), "VANYX_TIMEOUT_ERROR");
  EXPECT_EQ(second.ends(), 0);
  start(third);
  confirm(kDevId);
  settle();
  EXPECT_EQ(second.successes.load(), 1) << "the oldest pending activation is confirmed";
  EXPECT_EQ(third.ends(), 0);
  // The third's deadline is 60 s after its own start, not the second's.
  advance(58);
  EXPECT_EQ(third.ends(), 0);
  advance(2.5);
  EXPECT_EQ(third.failures.load(), 1);
  EXPECT_EQ(third.message(), "VANYX_TIMEOUT_ERROR");
  // Later confirmations find nothing and end nothing twice; a failed confirmation ends nothing either.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationExtModuleFailed);
  confirm(kDevId);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationExtModuleAdded, nullptr, Value::object());
  advance(120);
  for (auto* o : {&first, &second, &third}) {
    EXPECT_EQ(o->ends(), 1);
    EXPECT_FALSE(o->offMain.load());
  }
  EXPECT_EQ(modules().pendingActivations(kDevId), 0u);
}

TEST_F(BleExtModuleTest, AFailedWriteFailsItsOwnActivationOnly) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  setQueryAnswer(peer, testbed::extModuleRecord(kCat1, 1));
  ExtOutcome waiting;
  modules().activateExtendedModule(kDevId, false, waiting.success(), waiting.failure());
  ASSERT_TRUE(pacedUntil([&] { return peer->activations().size() == 1; }));
  settle();
  ASSERT_EQ(modules().pendingActivations(kDevId), 1u);
  // The device refuses the next payload: that activation fails with the write's error.
  setActivationStatus(peer, 0x05);
  ExtOutcome refused;
  modules().activateExtendedModule(kDevId, false, refused.success(), refused.failure());
  ASSERT_TRUE(pacedUntil([&] { return refused.ends() == 1; }));
  settle();
  EXPECT_EQ(refused.failures.load(), 1);
  EXPECT_NE(refused.domain(), kVanyxBleExtModuleErrorDomain) << "the write's own error";
  EXPECT_EQ(modules().pendingActivations(kDevId), 1u);
  EXPECT_EQ(waiting.ends(), 0);
  confirm(kDevId);
  settle();
  EXPECT_EQ(waiting.successes.load(), 1);
  advance(61);
  EXPECT_EQ(refused.ends(), 1);
  EXPECT_EQ(waiting.ends(), 1);
}

TEST_F(BleExtModuleTest, RecordsTheDeviceSendsAnnounceReportAndActivate) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  NotificationLog log({kVanyxBleExtModuleStatusChangeNotification});
  auto listener = std::make_shared<RecordingPlugListener>();
  modules().registerExtModuleStatusListeningDelegate(listener);
  modules().registerExtModuleStatusListeningDelegate(listener);
  modules().registerExtModuleStatusListeningDelegate(nullptr);
  // A listener that unregisters itself from inside its call.
  struct Leaving : VanyxSmartExtModuleStatusListeningDelegate {
    std::atomic<int> calls{0};
    std::weak_ptr<Leaving> self;
    void extendedModule(const std::string&, int64_t) override {
      ++calls;
      if (auto me = self.lock()) VanyxSmartExtModuleManager::sharedInstance().unregisterExtModuleStatusListeningDelegate(me);
    }
  };
  auto leaving = std::make_shared<Leaving>();
  leaving->self = leaving;
  modules().registerExtModuleStatusListeningDelegate(leaving);
  EXPECT_EQ(modules().getExtModuleType(kDevId), -1);

  struct Case {
    const char* name;
    Bytes record;
    std::optional<int64_t> announced;  // the plug state announced, none: no announcement
    int reportType;                    // 0: not reported
    std::optional<uint8_t> payloadType;
    int64_t moduleType;                // getExtModuleType afterwards
  };
  const std::vector<Case> cases = {
      {"the first record announces even unplugged; not asked to be reported", testbed::extModuleRecord(kWiFi, 0), 0, 0,
       std::nullopt, 0},
      {"the same plug state again", testbed::extModuleRecord(kWiFi, 0, 0), std::nullopt, 0, std::nullopt, 0},
      {"an unreadable record is dropped", Bytes{0x00, 0x02, 0x00}, std::nullopt, 0, std::nullopt, 0},
      {"Wi-Fi plugged, auto-report: reported, never activated", testbed::extModuleRecord(kWiFi, 1, 1, 1), 1, 1,
       std::nullopt, 2},
      {"Cat.1 plugged, auto-report: activated", testbed::extModuleRecord(kCat1, 1, 1, 1), std::nullopt, 1, kCat1, 3},
      {"NB-IoT unplugged, auto-report: reported as type 2, left alone", testbed::extModuleRecord(kNB, 0, 1, 1), 0, 2,
       std::nullopt, 1},
      {"NB-IoT plugged, auto-report: activated", testbed::extModuleRecord(kNB, 1, 1, 1), 1, 1, kNB, 1},
  };
  size_t announcements = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t reports = extCloud.calls().size();
    const size_t payloads = peer->activations().size();
    peer->sendModuleRecord(c.record);
    if (c.announced) ++announcements;
    ASSERT_TRUE(pacedUntil([&] {
      return log.count(kVanyxBleExtModuleStatusChangeNotification) == announcements &&
             extCloud.calls().size() == reports + (c.reportType ? 1 : 0) &&
             peer->activations().size() == payloads + (c.payloadType ? 1 : 0);
    }));
    waitForCloud();
    settle();
    EXPECT_EQ(log.count(kVanyxBleExtModuleStatusChangeNotification), announcements);
    if (c.announced) {
      EXPECT_EQ(log.posted().back().userInfo, (Value{{"devId", kDevId}, {"state", *c.announced}}));
      EXPECT_EQ(listener->seen().back(), std::string(kDevId) + " " + std::to_string(*c.announced));
    }
    const auto calls = extCloud.calls();
    ASSERT_EQ(calls.size(), reports + (c.reportType ? 1 : 0));
    if (c.reportType) {
      EXPECT_TRUE(calls.back().wellFormed);
      EXPECT_EQ(calls.back().type, c.reportType);
      EXPECT_EQ(calls.back().triggerType, 1);
      EXPECT_EQ(calls.back().record, hexWithoutFlag(c.record));
    }
    const auto activations = peer->activations();
    ASSERT_EQ(activations.size(), payloads + (c.payloadType ? 1 : 0));
    if (c.payloadType) {
      EXPECT_TRUE(activations.back().wellFormed);
      EXPECT_EQ(activations.back().moduleType, *c.payloadType);
    }
    EXPECT_EQ(modules().getExtModuleType(kDevId), c.moduleType);
    EXPECT_EQ(manager().getExtModuleType(kDevId), c.moduleType) << "the manager forwards";
  }
  EXPECT_EQ(listener->seen().size(), announcements) << "listed once";
  EXPECT_TRUE(listener->allOnMain);
  EXPECT_EQ(leaving->calls.load(), 1);
  modules().unregisterExtModuleStatusListeningDelegate(listener);
  peer->sendModuleRecord(testbed::extModuleRecord(kNB, 0));
  ASSERT_TRUE(pacedUntil([&] { return log.count(kVanyxBleExtModuleStatusChangeNotification) == announcements + 1; }));
  EXPECT_EQ(listener->seen().size(), announcements);
  EXPECT_EQ(modules().moduleInfoData(kDevId), testbed::extModuleRecord(kNB, 0));
}

TEST_F(BleExtModuleTest, AModuleTheCloudCountsActivatedIsReportedAsType2AndStillActivated) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(kDevId);
  ASSERT_TRUE(model);
  model->setMeta(Value{{"ext_module_in", 1}});
  struct Case {
    const char* name;
    Bytes record;
    int reportType;
  };
  const std::vector<Case> cases = {
      {"Wi-Fi, bind state 0", testbed::extModuleRecord(kWiFi, 1, 0), 2},
      {"Wi-Fi, bind state 1", testbed::extModuleRecord(kWiFi, 1, 1), 1},
      {"NB-IoT, bind state 0: the flag does not count", testbed::extModuleRecord(kNB, 1, 0), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setQueryAnswer(peer, c.record);
    const size_t payloads = peer->activations().size();
    ExtOutcome outcome;
    modules().activateExtendedModule(kDevId, Value{{"auto", true}, {"ssid", "n"}, {"pwd", "p"}}, outcome.success(),
                                     outcome.failure());
    ASSERT_TRUE(pacedUntil([&] { return outcome.ends() == 1; }));
    waitForCloud();
    EXPECT_EQ(outcome.successes.load(), 1) << outcome.message();
    EXPECT_EQ(extCloud.calls().back().type, c.reportType);
    EXPECT_EQ(peer->activations().size(), payloads + 1);
  }
}

TEST_F(BleExtModuleTest, PairingAndConnectingActivateTheModuleAutomatically) {
  testbed::ExtModuleBehaviour behaviour;
  // A Wi-Fi module: the automatic activation has no network to give it and fails, which never fails pairing.
  behaviour.queryAnswer = testbed::extModuleRecord(kWiFi, 1);
  auto peer = pairedModuleDevice(behaviour, 1u << 4);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(pacedUntil([&] { return peer->queries() >= 1 && !extCloud.calls().empty(); }));
  waitForCloud();
  settle();
  for (const auto& call : extCloud.calls()) {
    EXPECT_TRUE(call.wellFormed);
    EXPECT_EQ(call.triggerType, 1) << "started by the SDK itself";
  }
  EXPECT_TRUE(peer->activations().empty());
  EXPECT_EQ(manager().getExtModuleType(kDevId), 2);
  // After an activation the manager activates the module of a session with the bit two seconds later.
  setQueryAnswer(peer, testbed::extModuleRecord(kCat1, 1));
  const size_t queries = peer->queries();
  manager().activeExtModule(registry().findDeviceInfoWithUUID(kUuid));
  advance(1.9);
  EXPECT_EQ(peer->queries(), queries);
  advance(0.2);
  ASSERT_TRUE(pacedUntil([&] { return peer->activations().size() == 1; }));
  waitForCloud();
  EXPECT_EQ(peer->activations()[0].moduleType, kCat1);
  EXPECT_EQ(extCloud.calls().back().triggerType, 1);
  EXPECT_EQ(modules().pendingActivations(kDevId), 0u) << "an automatic activation does not wait for the cloud";
  // A connection notice for the device's session activates it again, at once.
  NotificationCenter::defaultCenter().post(kNotificationBLEDeviceConnecting,
                                           Value{{"state", "CONNECTED"}, {"devId", kDevId}});
  ASSERT_TRUE(pacedUntil([&] { return peer->activations().size() == 2; }));
  waitForCloud();
  EXPECT_EQ(peer->queries(), queries + 2);
  EXPECT_EQ(peer->activations()[1].moduleType, kCat1);
}

TEST(BleExtModuleQueueTest, OneSerialQueueForTheProcess) {
  auto queue = VanyxEMSerialQueue();
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue, VanyxEMSerialQueue());
  EXPECT_EQ(queue->label().rfind("com.zv.ext.module.serialQueue-", 0), 0u);
  EXPECT_EQ(queue->label().size(), std::string("com.zv.ext.module.serialQueue-").size() + 36);
}

}  // namespace
}  // namespace vanyx::extmoduletest
