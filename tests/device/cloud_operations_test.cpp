// The device object's cloud-facing operations against the HTTPS test cloud: one table row per operation
// (API, version, post data, the success value and the error passed on), the firmware roads, and removal and
// reset by device type with the recording fake kit.
#include <zlib.h>

#include "device/device_test_support.h"
#include "device/fake_kit.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// Runs device operations against the test cloud. No kit is registered here: a test that needs one
// registers it itself after SetUp has reset the device classes, and a test without one therefore
// meets the roads as they are with no kit.
class CloudOperationsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxResetDeviceClassesForTesting();
  }
  void TearDown() override {
    VanyxResetDeviceClassesForTesting();
    DeviceTest::TearDown();
  }
  // A cached device of `type` (set on the cached record), with optional changes to its JSON first.
  std::shared_ptr<VanyxSmartDevice> device(const std::string& devId, std::optional<uint64_t> type = std::nullopt,
                                           Value extra = Value::object()) {
    Value json = wifiDeviceJson(devId);
    // A key replaces the whole top-level entry, so an extra meta takes the place of a default one
    // instead of being merged into it.
    for (auto& [k, v] : extra.items()) json[k] = v;
    auto model = cacheDevice(json);
    if (type) model->setDeviceType(*type);
    if (extra.contains("isVirtualDevice")) model->setIsVirtualDevice(true);
    return VanyxSmartDevice::deviceWithDeviceId(devId);
  }
  // The post data of the only call to `api` so far.
  Value onlyPost(const std::string& api) {
    // Counts since the last clearCalls(), so a loop has to clear before each run. A wrong count
    // fails the test but does not stop it; with no call at all the caller gets a null Value
    // instead of reading past the end.
    auto calls = cloud().callsTo(api);
    EXPECT_EQ(calls.size(), 1u) << api;
    return calls.empty() ? Value() : calls[0].postData;
  }
};

using CloudOpsProbe = OutcomeProbe<Value>;
using CloudOperationCall = std::function<void(VanyxSmartDevice& device, CloudOpsProbe& probe)>;

// Success callbacks of other shapes, recorded as a Value.
VanyxSuccessHandler cloudOpsNoValue(CloudOpsProbe& p) {
  // The closure copies the probe's success callback. The text "done" stands for a callback that
  // carries no value, so that such rows can be compared like the others.
  return [s = p.success()] { s(Value("done")); };
}
VanyxSuccessBOOL cloudOpsBool(CloudOpsProbe& p) {
  return [s = p.success()](bool b) { s(Value(b)); };
}
VanyxFirmwareListSuccess cloudOpsFirmwareList(CloudOpsProbe& p) {
  return [s = p.success()](const VanyxFirmwareUpgradeModelList& list) {
    // Models are pointers, which cannot be compared with the expected JSON, so two of their fields
    // are copied into plain values. The filePath is kept to show that a path sent by the cloud is
    // not taken over: /etc/passwd in the answer has to come out empty.
    Value out = Value::array();
    for (const auto& m : list) out.push_back(Value{{"version", m->version()}, {"filePath", m->filePath()}});
    s(out);
  };
}

// One row of the table. run gets the device and the probe and picks the adapter that fits the
// operation's callback, so that operations of different signatures share one loop.
struct CloudOperationCase {
  const char* what;
  std::string api;
  std::string version;
  Value post;          // every key must be sent with this value
  Value answer;        // the cloud's result
  Value expected;      // what success receives
  CloudOperationCall run;
  Value extra = Value::object();  // device JSON changes
};

TEST_F(CloudOperationsTest, EveryOperationSendsItsCallAndPassesItsAnswerAndErrorsOn) {
  const std::vector<CloudOperationCase> cases = {
      {"rename", "vanyx.m.device.name.update", "1.0", {{"devId", "d1"}, {"name", "desk"}}, true, "done",
       [](auto& d, auto& p) { d.updateName("desk", cloudOpsNoValue(p), p.failure()); }},
      {"rename of a local device", "vanyx.m.device.update", "1.3.1", {{"devId", "d1"}, {"name", "desk"}}, true, "done",
       [](auto& d, auto& p) { d.updateName("desk", cloudOpsNoValue(p), p.failure()); },
       {{"meta", {{"isSupportDirectlyDevice", true}}}}},
      {"cloud removal", "vanyx.m.device.reset", "3.0", {{"devId", "d1"}, {"resetFactory", false}}, true, "done",
       [](auto& d, auto& p) { d.removeFromCloud(cloudOpsNoValue(p), p.failure()); }},
      {"cloud reset", "vanyx.m.device.reset", "3.0", {{"devId", "d1"}, {"resetFactory", true}}, true, "done",
       [](auto& d, auto& p) { d.resetFactoryFromCloud(cloudOpsNoValue(p), p.failure()); }},
      {"properties", "s.m.dev.property.get", "1.0", {{"devId", "d1"}, {"gwId", "d1"}}, {{"a", 1}}, {{"a", 1}},
       [](auto& d, auto& p) { d.getDevPropertyWithSuccess(p.success(), p.failure()); }},
      {"property save", "s.m.dev.property.save", "1.0", {{"devId", "d1"}, {"gwId", "d1"}, {"code", "c"}, {"value", 5}},
       true, true, [](auto& d, auto& p) { d.setDevPropertyWithCode("c", 5, cloudOpsBool(p), p.failure()); }},
      {"operation log, ascending sent as DESC", "vanyx.m.smart.operate.all.log", "1.0",
       {{"devId", "d1"}, {"dpIds", "1,2"}, {"offset", 0}, {"limit", 20}, {"startTime", 1000}, {"endTime", 5000},
        {"sortType", "DESC"}},
       {{"logs", 1}}, {{"logs", 1}},
       [](auto& d, auto& p) {
         // The list of a text and a number is joined to "1,2". The times lose their fraction
         // before they are multiplied by 1000: 1.9 is sent as 1000, not 1900, and 5.2 as 5000.
         d.queryDeviceOperateLogWithDpIds(Value::array({"1", 2}), 0, 20, 1.9, 5.2, true, p.success(), p.failure());
       }},
      {"operation log, descending sent as ASC", "vanyx.m.smart.operate.all.log", "1.0", {{"sortType", "ASC"}}, true,
       true,
       [](auto& d, auto& p) {
         d.queryDeviceOperateLogWithDpIds(Value::array(), 0, 1, 0, 0, false, p.success(), p.failure());
       }},
      {"local-key change", "vanyx.m.device.local.key.change", "1.0", {{"devId", "d1"}}, true, "done",
       [](auto& d, auto& p) { d.updateLocalKeySuccess(cloudOpsNoValue(p), p.failure()); },
       {{"meta", {{"supportLocalKeyChange", true}}}}},
      {"offline reminder support", "vanyx.m.linkage.dynamic.configuration", "1.0",
       {{"entityType", 1}, {"entityId", "d1"}}, {{"offlineReminder", true}}, true,
       [](auto& d, auto& p) { d.getOfflineReminderSupportStatusWithSuccess(cloudOpsBool(p), p.failure()); }},
      {"offline reminder status", "vanyx.m.linkage.quick.function.list", "1.0", {{"devId", "d1"}, {"functionType", 2}},
       Value::array({Value{{"enabled", true}}, Value{{"enabled", false}}}), true,
       [](auto& d, auto& p) { d.getOfflineReminderStatusWithSuccess(cloudOpsBool(p), p.failure()); }},
      {"offline reminder switch", "vanyx.m.linkage.quick.function.switch", "1.0",
       {{"enable", true}, {"devId", "d1"}, {"dpId", 0}, {"functionType", 2}}, true, true,
       [](auto& d, auto& p) { d.setOfflineReminderStatus(true, cloudOpsBool(p), p.failure()); }},
      {"sub-device local keys", "vanyx.m.device.key.get", "1.0", {{"gwId", "d1"}, {"nodeIds", {"n1"}}},
       Value::array({Value{{"devId", "s1"}}}), Value::array({Value{{"devId", "s1"}}}),
       [](auto&, auto& p) { VanyxSmartDevice::syncSubDeviceLocalKeyWithGatewayId("d1", {"n1"}, p.success(), p.failure()); }},
      {"firmware: current information road", "vanyx.m.device.upgrade.info", "1.2", {{"devId", "d1"}},
       Value::array({Value{{"version", "2.0"}, {"filePath", "/etc/passwd"}}}),
       Value::array({Value{{"version", "2.0"}, {"filePath", ""}}}),
       [](auto& d, auto& p) { d.getFirmwareUpgradeInfo(cloudOpsFirmwareList(p), p.failure()); }},
      {"firmware: current confirm road", "vanyx.m.device.upgrade.confirm", "3.0", {{"devId", "d1"}, {"type", 0}}, true,
       true, [](auto& d, auto& p) { d.upgradeFirmware(0, p.success(), p.failure()); }},
      {"firmware: cancel", "vanyx.m.device.upgrade.cancel", "1.0", {{"devId", "d1"}, {"type", 2}}, true, true,
       [](auto& d, auto& p) { d.cancelUpgradeFirmware(2, p.success(), p.failure()); }},
      {"firmware: version report", "vanyx.m.device.version.update", "4.1",
       {{"devId", "d1"}, {"type", 1}, {"softVer", "1.2.0"}}, true, true,
       [](auto& d, auto& p) { d.updateDeviceVersion("1.2.0", 1, p.success(), p.failure()); }},
      {"firmware: auto switch", "vanyx.m.device.upgrade.auto.switch.get", "1.0", {{"devId", "d1"}}, {{"value", 1}},
       {{"value", 1}}, [](auto& d, auto& p) { d.getAutoUpgradeSwitchInfoWithSuccess(p.success(), p.failure()); }},
      {"firmware: auto switch save", "vanyx.m.device.upgrade.auto.switch.save", "1.0", {{"devId", "d1"}, {"value", 1}},
       true, true, [](auto& d, auto& p) { d.saveUpgradeInfoWithSwitchValue(1, p.success(), p.failure()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows reuse the id d1 with different JSON, so a meta left from an earlier row, such as
    // the local device flag, could send a later one down the wrong road.
    VanyxCoreCacheService::sharedInstance().reset();
    auto d = device("d1", std::nullopt, c.extra);
    ASSERT_TRUE(d);
    // The failing pass comes second and uses the same device object, so the call has to go out
    // again even after a success: a cloud removal is requested once more although the first one
    // went through.
    for (bool fail : {false, true}) {
      cloud().clearCalls();
      const Value answer = c.answer;
      cloud().on(c.api, c.version, [answer, fail](const CloudCall&) {
        return fail ? CloudReply::fail("E_TEST", "boom") : CloudReply::ok(answer);
      });
      CloudOpsProbe probe;
      c.run(*d, probe);
      ASSERT_TRUE(probe.wait());
      EXPECT_EQ(probe.calls(), 1);
      const Value post = onlyPost(c.api);
      // A key that is missing reads as null and so differs from the expected value. Keys sent
      // beyond the row's list are tolerated.
      for (auto& [k, v] : c.post.items()) EXPECT_EQ(post.value(k, Value()), v) << k;
      if (fail) {
        // The cloud's error code comes back as the failure reason and its text as the message,
        // neither of them reworded.
        ASSERT_TRUE(probe.error());
        EXPECT_EQ(probe.error()->failureReason(), "E_TEST");
        EXPECT_EQ(probe.error()->message, "boom");
      } else {
        // The streamed message is evaluated only if the assertion fails, so a null error is not
        // dereferenced when the call succeeded.
        ASSERT_FALSE(probe.error()) << probe.error()->message;
        EXPECT_EQ(*probe.result(), c.expected);
      }
    }
  }
}

TEST_F(CloudOperationsTest, LocalKeyChangeOfAnUnsupportingDeviceFailsWithoutACall) {
  CloudOpsProbe probe;
  // Without supportLocalKeyChange added to its meta the device is refused locally, with a domain
  // of its own and code -1 rather than a cloud error.
  device("d1")->updateLocalKeySuccess(cloudOpsNoValue(probe), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->domain, "com.vanyx.localKey");
  EXPECT_EQ(probe.error()->code, -1);
  EXPECT_EQ(probe.error()->message, "not support");
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.local.key.change").empty());
}

TEST_F(CloudOperationsTest, RefreshesKeepTheCachedHomeIdAndAskWithTheRightGid) {
  cloud().on("vanyx.m.device.get", "4.1", [](const CloudCall& call) {
    // The answer echoes the requested id but carries home id 0, which would replace the cached 5
    // if the refresh took it over.
    return CloudReply::ok(Value{{"devId", call.postData.value("devId", "")}, {"productId", "pid1"}, {"homeId", 0}});
  });
  cloud().on("vanyx.m.device.ext.prop.batch.get", "1.1", [](const CloudCall&) { return CloudReply::ok(Value::array()); });
  auto d = device("d1", std::nullopt, {{"homeId", 5}});
  // Opened after the device is cached, so that the one expected notification belongs to the
  // refresh.
  NotificationLog log({kNotificationGatewayInfoUpdate});
  VoidProbe sync;
  d->syncWithCloud(sync.done(), sync.failure());
  ASSERT_TRUE(sync.wait());
  ASSERT_FALSE(sync.error()) << sync.error()->message;
  EXPECT_EQ(d->deviceModel()->homeId(), 5);
  EXPECT_EQ(log.take().size(), 1u);

  // By id: "gid" 0 becomes the cached device's home id, and a device that is not cached keeps 0.
  for (auto [devId, gid] : {std::pair<std::string, int64_t>{"d1", 5}, {"nope", 0}}) {
    cloud().clearCalls();
    OutcomeProbe<std::shared_ptr<VanyxSmartDeviceModel>> probe;
    VanyxSmartDevice::syncDeviceInfoWithDevId(devId, Value{{"gid", 0}}, probe.success(), probe.failure());
    ASSERT_TRUE(probe.wait());
    ASSERT_FALSE(probe.error()) << probe.error()->message;
    // The returned model is held to the same number as the query, although the cloud answers home
    // id 0 in both runs.
    EXPECT_EQ((*probe.result())->homeId(), gid);
    // The home id travels in the query of the merged call.
    int deviceCalls = 0;
    for (auto& call : cloud().callsTo("vanyx.m.api.batch.invoke")) {
      // The names of the merged calls are inside the post data, so its text is searched; batches
      // without a device request are not counted.
      if (call.postData.dump().find("m.device.get") == std::string::npos) continue;
      ++deviceCalls;
      EXPECT_EQ(call.query["gid"], std::to_string(gid));
    }
    EXPECT_EQ(deviceCalls, 1);
  }
}

// The information call and the confirmation pick their road separately, which the last row shows:
// one setting moves the confirmation and leaves the information call where it was.
TEST_F(CloudOperationsTest, FirmwareRoadsFollowCadvCapabilityAndChannelNode) {
  cloud().on("s.m.upgrade.info", "1.0", [](const CloudCall&) { return CloudReply::ok(Value{{"version", "1.5"}}); });
  // Version 2.0 answers with an object for dev and one for gw. Success gets them as a list of two,
  // 1.6 first and then 9.0.
  cloud().on("s.m.upgrade.info", "2.0", [](const CloudCall&) {
    return CloudReply::ok(Value{{"dev", {{"version", "1.6"}}}, {"gw", {{"version", "9.0"}}}});
  });
  cloud().on("s.m.upgrade.confirm", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  cloud().on("s.m.upgrade.confirm", "3.0", [](const CloudCall&) { return CloudReply::ok(true); });
  cloud().on("vanyx.m.device.upgrade.info", "1.2", [](const CloudCall&) { return CloudReply::ok(Value::array()); });
  cloud().on("vanyx.m.device.upgrade.confirm", "3.0", [](const CloudCall&) { return CloudReply::ok(true); });
  // The node id equals the id the rows cache, f1, so the device is its own channel node.
  const Value ownNode{{"communicationModes", Value::array({Value{{"type", 1}}})}, {"communicationNode", "f1"}};
  struct Road {
    const char* what;
    Value extra;
    std::string infoApi, infoVersion;
    Value infoResult;
    std::string confirmApi, confirmVersion;
  };
  // Measured against the first row, each later one changes a single thing: bv 3.0 raises both
  // versions within the legacy calls, capability 3 leaves the legacy calls for both steps, and a
  // cadv under the wifi module does so for the confirmation alone.
  const std::vector<Road> roads = {
      {"legacy: capability 1, no cadv, own node", {{"capability", 1}, {"communication", ownNode}}, "s.m.upgrade.info",
       "1.0", Value::array({Value{{"version", "1.5"}, {"filePath", ""}}}), "s.m.upgrade.confirm", "1.0"},
      {"legacy, new firmware", {{"capability", 1}, {"communication", ownNode}, {"bv", "3.0"}}, "s.m.upgrade.info", "2.0",
       Value::array({Value{{"version", "1.6"}, {"filePath", ""}}, Value{{"version", "9.0"}, {"filePath", ""}}}),
       "s.m.upgrade.confirm", "3.0"},
      {"capability 3", {{"capability", 3}, {"communication", ownNode}}, "vanyx.m.device.upgrade.info", "1.2",
       Value::array(), "vanyx.m.device.upgrade.confirm", "3.0"},
      {"Wi-Fi module cadv: legacy information, current confirmation",
       {{"capability", 1}, {"communication", ownNode}, {"moduleMap", {{"wifi", {{"cadv", "1.0.0"}}}}}},
       "s.m.upgrade.info", "1.0", Value::array({Value{{"version", "1.5"}, {"filePath", ""}}}),
       "vanyx.m.device.upgrade.confirm", "3.0"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    VanyxCoreCacheService::sharedInstance().reset();
    cloud().clearCalls();
    Value json = wifiDeviceJson("f1");
    for (auto& [k, v] : road.extra.items()) json[k] = v;
    cacheDevice(json);
    auto d = VanyxSmartDevice::deviceWithDeviceId("f1");
    CloudOpsProbe info;
    d->getFirmwareUpgradeInfo(cloudOpsFirmwareList(info), info.failure());
    ASSERT_TRUE(info.wait());
    ASSERT_FALSE(info.error()) << info.error()->message;
    EXPECT_EQ(*info.result(), road.infoResult);
    CloudOpsProbe confirm;
    d->upgradeFirmware(1, confirm.success(), confirm.failure());
    ASSERT_TRUE(confirm.wait());
    for (const auto& call : cloud().calls()) {
      if (call.apiName.find("upgrade") == std::string::npos) continue;
      // The calls of both steps are checked in one pass and told apart by the .info suffix. Inside
      // this loop the bool hides the probe of the same name.
      const bool info = call.apiName.ends_with(".info");
      EXPECT_EQ(call.version, info ? road.infoVersion : road.confirmVersion) << call.apiName;
    }
    // In these rows the two names differ, so one information call and one confirmation add up to
    // 2. With a shared name each count would take in both calls, giving 4.
    EXPECT_EQ(cloud().callsTo(road.infoApi).size() + cloud().callsTo(road.confirmApi).size(),
              road.infoApi == road.confirmApi ? 4u : 2u);
  }
}

TEST_F(CloudOperationsTest, CancellingTheFirmwareRequestEndsTheHeldCallAndTheNextUsesANewService) {
  cloud().on("vanyx.m.device.upgrade.auto.switch.get", "1.0", [](const CloudCall&) { return CloudReply::ok(1); });
  // The request arrives at the cloud but gets no reply until releaseHeld(), which keeps it open
  // for the cancellation.
  cloud().hold("vanyx.m.device.upgrade.auto.switch.get");
  auto d = device("d1");
  CloudOpsProbe held;
  d->getAutoUpgradeSwitchInfoWithSuccess(held.success(), held.failure());
  auto first = d->firmwareService();
  // Cancelling before the request has arrived would test a call that was not yet under way.
  ASSERT_TRUE(testbed::waitUntil([&] { return cloud().arrivedCount("vanyx.m.device.upgrade.auto.switch.get") == 1; }));
  d->cancelFirmwareRequest();
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(held.calls(), 1);
  EXPECT_TRUE(held.error());
  // Released only after the failure has been checked, so that it must have come from the
  // cancellation and not from a reply.
  cloud().releaseHeld();
  auto second = d->firmwareService();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
}

// --- Removal and reset by device type -------------------------------------------------------------------

TEST_F(CloudOperationsTest, RemovalAndResetTakeTheRoadOfTheirDeviceType) {
  cloud().on("vanyx.m.device.reset", "3.0", [](const CloudCall&) { return CloudReply::ok(true); });
  cloud().on("vanyx.m.app.smart.local.device.remove", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  // Type 0 is not in the list, so the two local device rows run without a kit. Both cloud removals
  // are stubbed above, so that a wrong choice shows up as a recorded call.
  auto kit = registerFakeKit({1, 6, 12, 13});
  struct Road {
    const char* what;
    std::optional<uint64_t> type;
    Value extra;
    bool reset;
    std::vector<std::string> kitCalls;
    std::string api;  // the cloud call made, or empty
    Value post;
  };
  // Virtual SIG mesh has type 12, for which a kit is registered, yet skips the kit. A local device
  // has a cloud call of its own for removal but not for reset. The BLE rows leave api empty, which
  // demands that neither cloud call is made.
  const std::vector<Road> roads = {
      {"BLE removal: the kit only", 1, Value::object(), false, {"remove r1"}, "", Value()},
      {"BLE reset: the kit only", 1, Value::object(), true, {"resetFactory r1"}, "", Value()},
      {"beacon removal: kit, then cloud", 13, Value::object(), false, {"remove r1"}, "vanyx.m.device.reset",
       {{"resetFactory", false}}},
      {"beacon reset: kit and cloud", 13, Value::object(), true, {"resetFactory r1"}, "vanyx.m.device.reset",
       {{"resetFactory", true}}},
      {"virtual SIG mesh removal: cloud only", 12, {{"isVirtualDevice", true}}, false, {}, "vanyx.m.device.reset",
       {{"resetFactory", false}}},
      {"vendor mesh reset: kit and cloud", 6, Value::object(), true, {"resetFactory r1"}, "vanyx.m.device.reset",
       {{"resetFactory", true}}},
      {"local device removal", 0, {{"meta", {{"isSupportDirectlyDevice", true}}}}, false, {},
       "vanyx.m.app.smart.local.device.remove", {{"deviceId", "r1"}}},
      {"local device reset uses the cloud reset", 0, {{"meta", {{"isSupportDirectlyDevice", true}}}}, true, {},
       "vanyx.m.device.reset", {{"resetFactory", true}}},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    VanyxCoreCacheService::sharedInstance().reset();
    cloud().clearCalls();
    kit->calls.clear();
    auto d = device("r1", road.type, road.extra);
    VoidProbe probe;
    if (road.reset) {
      d->resetFactory(probe.done(), probe.failure());
    } else {
      d->remove(probe.done(), probe.failure());
    }
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(probe.error());
    EXPECT_EQ(kit->calls, road.kitCalls);
    const bool resetCalled = !cloud().callsTo("vanyx.m.device.reset").empty();
    const bool localCalled = !cloud().callsTo("vanyx.m.app.smart.local.device.remove").empty();
    // This tells only whether the cloud was asked. Which call it was is settled by onlyPost, which
    // finds nothing when the other one was made.
    EXPECT_EQ(resetCalled || localCalled, !road.api.empty());
    if (!road.api.empty()) {
      const Value post = onlyPost(road.api);
      for (auto& [k, v] : road.post.items()) EXPECT_EQ(post.value(k, Value()), v) << k;
    }
  }
}

TEST_F(CloudOperationsTest, AFailingBeaconKitIsStillRemovedInTheCloud) {
  cloud().on("vanyx.m.device.reset", "3.0", [](const CloudCall&) { return CloudReply::ok(true); });
  auto kit = registerFakeKit({13});
  kit->failKitOps = true;
  VoidProbe probe;
  device("b1", 13)->remove(probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_FALSE(probe.error());
  EXPECT_EQ(kit->calls, std::vector<std::string>{"remove b1"});
  // The default is null, so a missing resetFactory cannot pass for false.
  EXPECT_EQ(onlyPost("vanyx.m.device.reset").value("resetFactory", Value()), false);
  // The cached record goes too, and the kit's failure does not reach the caller.
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("b1"));
}

TEST_F(CloudOperationsTest, TheSigMeshKitRemovalStartsBeforeTheCloudAnswers) {
  cloud().on("vanyx.m.device.reset", "3.0", [](const CloudCall&) { return CloudReply::ok(true); });
  cloud().hold("vanyx.m.device.reset");
  auto kit = registerFakeKit({12});
  VoidProbe probe;
  device("m1", 12)->remove(probe.done(), probe.failure());
  // Read without a wait: the kit must be called before remove() returns. The kit's part alone is
  // no outcome yet, since the probe stays at 0 until the held cloud reply is released.
  EXPECT_EQ(kit->calls, std::vector<std::string>{"remove m1"});
  EXPECT_EQ(probe.calls(), 0);
  cloud().releaseHeld();
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
}

TEST_F(CloudOperationsTest, KitRoadsWithoutAKitFailWith3000) {
  Value matter{{"accessType", 1}};
  // One device needs a kit by its type and the other by its accessType, and no kit is registered
  // for either. The Matter one has type 0, so its type does not lead it to the cloud.
  for (auto [type, extra] : {std::pair<uint64_t, Value>{1, Value::object()}, {0, matter}}) {
    VanyxCoreCacheService::sharedInstance().reset();
    auto d = device("k1", type, extra);
    VoidProbe probe;
    d->remove(probe.done(), probe.failure());
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->code, 3000);
    EXPECT_EQ(probe.error()->domain, kVanyxDeviceCoreKitErrorDomain);
  }
  // Covers both rows, as the calls are not cleared between them: a missing kit must not fall back
  // to a cloud reset.
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.reset").empty());
}

// --- Device messages ------------------------------------------------------------------------------------

TEST_F(CloudOperationsTest, ActiveQueryUsesTheLanWhenReachableElseProtocol31) {
  std::vector<Value> lan, mqtt;
  // Both channels record and answer at once, so the order within each list is the order of the
  // queries.
  vanyxDeviceChannels().lanTcpRequest = [&](const std::string& id, uint32_t type, const Value& body,
                                            VanyxSuccessDict ok, VanyxFailureError) {
    lan.push_back(Value{{"to", id}, {"type", type}, {"body", body}});
    ok(Value::object());
  };
  vanyxDeviceChannels().publishMessage = [&](const Value& body, const std::string& id, int64_t protocol,
                                             VanyxSuccessHandler ok, VanyxFailureError) {
    mqtt.push_back(Value{{"to", id}, {"protocol", protocol}, {"body", body}});
    ok();
  };
  // The gateway has devAttribute 2; its two sub-devices have none and are still accepted. The
  // device plain has neither the attribute nor a parent and is refused with 3000.
  auto gw = cacheDevice(Value{{"devId", "gw"}, {"productId", "p"}, {"devAttribute", 2}});
  cacheDevice(Value{{"devId", "sub"}, {"productId", "p"}, {"parentId", "gw"}, {"nodeId", "n7"}});
  // A vendor mesh node 10 behind the gateway: "0a" to the gateway, "10" in its record.
  auto meshNode = cacheDevice(
      Value{{"devId", "vsub"}, {"productId", "p"}, {"parentId", "gw"}, {"capability", 1 << 11}, {"nodeId", "0a"}});
  // The JSON gives the node in hexadecimal, 0x0a = 10, so sending the record's own text would name
  // a different node.
  ASSERT_EQ(meshNode->nodeId(), "10");
  auto wifi = cacheDevice(Value{{"devId", "w"}, {"productId", "p"}, {"devAttribute", 2}});
  cacheDevice(Value{{"devId", "plain"}, {"productId", "p"}});

  CloudOpsProbe subByMqtt;
  VanyxSmartDevice::deviceWithDeviceId("sub")->getInitiativeQueryDpsInfoWithDpsArray(Value::array({1}), subByMqtt.success(),
                                                                                     subByMqtt.failure());
  ASSERT_TRUE(subByMqtt.wait());
  CloudOpsProbe meshNodeByMqtt;
  VanyxSmartDevice::deviceWithDeviceId("vsub")->getInitiativeQueryDpsInfoWithDpsArray(
      Value::array({1}), meshNodeByMqtt.success(), meshNodeByMqtt.failure());
  ASSERT_TRUE(meshNodeByMqtt.wait());
  // Set on the gateway, not on the sub-device: queries for sub go by MQTT before this line and by
  // LAN after it.
  gw->setIsLocalOnline(true);
  CloudOpsProbe subByLan;
  // A missing list of dps is sent as an empty dpId array; the key is not left out.
  VanyxSmartDevice::deviceWithDeviceId("sub")->getInitiativeQueryDpsInfoWithDpsArray(std::nullopt, subByLan.success(),
                                                                                     subByLan.failure());
  ASSERT_TRUE(subByLan.wait());
  CloudOpsProbe unsupported;
  VanyxSmartDevice::deviceWithDeviceId("plain")->getInitiativeQueryDpsInfoWithDpsArray(std::nullopt, unsupported.success(),
                                                                                       unsupported.failure());
  ASSERT_TRUE(unsupported.wait());
  ASSERT_TRUE(unsupported.error());
  EXPECT_EQ(unsupported.error()->code, 3000);
  (void)wifi;

  ASSERT_EQ(mqtt.size(), 2u);
  EXPECT_EQ(mqtt[0], (Value{{"to", "gw"}, {"protocol", 31}, {"body", {{"dpId", {1}}, {"cid", {"n7"}}}}}));
  EXPECT_EQ(mqtt[1], (Value{{"to", "gw"}, {"protocol", 31}, {"body", {{"dpId", {1}}, {"cid", {"0a"}}}}}));
  ASSERT_EQ(lan.size(), 1u);
  EXPECT_EQ(lan[0], (Value{{"to", "gw"}, {"type", 18}, {"body", {{"dpId", Value::array()}, {"cid", {"n7"}}}}}));
}

TEST_F(CloudOperationsTest, WakeUpPublishesTheLocalKeysCrcAndRefusesAnUnsafeId) {
  std::vector<std::pair<std::string, Bytes>> published;
  vanyxDeviceChannels().mqttPublishRaw = [&](const Bytes& payload, const std::string& topic, VanyxSuccessHandler ok,
                                             VanyxFailureError) {
    published.emplace_back(topic, payload);
    ok();
  };
  VoidProbe probe;
  device("w1")->awakeDeviceWithSuccess(probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  const std::string key = "0123456789abcdef";
  // zlib's CRC-32 over the 16 characters of the key, computed here apart from the device code. The
  // text above has to match the local key of the default device JSON.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size()));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, "m/w/w1");
  // Most significant byte first: a CRC of 0x12345678 would be sent as 12 34 56 78. Each cast keeps
  // the low 8 bits of the shifted value.
  EXPECT_EQ(published[0].second, (Bytes{static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                        static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}));

  VoidProbe unsafe;
  // The id becomes part of the topic, and + is a wildcard in MQTT that a topic to publish to must
  // not contain.
  device("w+1")->awakeDeviceWithSuccess(unsafe.done(), unsafe.failure());
  ASSERT_TRUE(unsafe.wait());
  ASSERT_TRUE(unsafe.error());
  EXPECT_EQ(unsafe.error()->code, 3006);
  // Still the one message from w1, so the refusal comes before the publish.
  EXPECT_EQ(published.size(), 1u);
}

}  // namespace
}  // namespace vanyx
