#include "device_model/device_errors.h"
#include "device/device_service.h"
#include "device/device_test_support.h"
#include "device_model/cache/device_utils.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

class DeviceServiceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    cloud().on("vanyx.m.device.ref.info.list", "6.1", [](const CloudCall& c) {
      auto request = vanyxsdk_objectFromJSONString(c.postData["productIds"].get<std::string>()).value_or(Value());
      Value list = Value::array();
      for (const auto& r : request) {
        list.push_back(Value{{"id", r["pid"]}, {"productVer", r["ver"]}, {"name", "product name"}, {"category", "dj"}});
      }
      return CloudReply::ok(list);
    });
  }
  void answerDevice(Value device) {
    cloud().on("vanyx.m.device.get", "4.1", [device](const CloudCall&) { return CloudReply::ok(device); });
  }
  std::shared_ptr<VanyxDeviceService> service = std::make_shared<VanyxDeviceService>();
};

TEST_F(DeviceServiceTest, RefreshMergesWithTheProductKeepsTheRoomAndTheRecentBleDps) {
  ManualClock clock(std::chrono::system_clock::now());
  auto cached = cacheDevice(Value{{"devId", "ble1"}, {"productId", "pb"}, {"capability", 1024}, {"roomId", 7},
                                  {"dps", {{"1", false}}}});
  ASSERT_EQ(cached->deviceType(), 1u);
  // The app wrote DP 1 a second before the refresh.
  VanyxDeviceDpService::sharedInstance().saveDpsWithDevId("ble1", Value{{"1", true}});
  clock.advanceSeconds(1);
  answerDevice(Value{{"devId", "ble1"}, {"productId", "pb"}, {"capability", 1024}, {"roomId", 0},
                     {"name", "Device name"}, {"dps", {{"1", false}, {"2", 30}}}, {"dpsTime", {{"2", 1700000000000.0}}}});
  cloud().on("vanyx.m.device.ext.prop.batch.get", "1.1",
             [](const CloudCall&) { return CloudReply::ok(Value::array({Value{{"devId", "ble1"}}})); });

  OutcomeProbe<VanyxDeviceModelPtr> probe;
  service->updateGatewayDataFromCloud("ble1", Value{{"gid", 5}}, probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_EQ(probe.calls(), 1);
  EXPECT_TRUE(probe.state->allOnMain);
  ASSERT_TRUE(probe.result());
  auto fresh = *probe.result();
  EXPECT_NE(fresh.get(), cached.get());  // a fresh record, not stored here
  EXPECT_EQ(fresh->roomId(), 7);
  EXPECT_EQ(fresh->name(), "Device name");  // the device's entry wins over the product's "name"
  EXPECT_EQ(fresh->category(), "dj");       // the product's entries are there too
  EXPECT_EQ(cached->dps(), (Value{{"1", true}, {"2", 30}}));
  EXPECT_EQ(cached->dpsTime(), (Value{{"2", 1700000000000.0}}));
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId("ble1"));

  auto batch = cloud().callsTo("vanyx.m.api.batch.invoke");
  ASSERT_GE(batch.size(), 1u);
  EXPECT_EQ(batch[0].query.at("gid"), "5");
}

TEST_F(DeviceServiceTest, RefreshWithoutProductIdFailsWith3000OnMain) {
  cloud().on("vanyx.m.device.get", "4.1", [](const CloudCall&) { return CloudReply::fail("NOT_EXISTS", "no"); });
  OutcomeProbe<VanyxDeviceModelPtr> probe;
  service->updateGatewayDataFromCloud("gone", probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_TRUE(probe.state->allOnMain);
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->domain, kVanyxDeviceCoreKitErrorDomain);
  EXPECT_EQ(probe.error()->code, 3000);
}

TEST_F(DeviceServiceTest, SubDeviceListMergesProductsStoresAndKeepsDpsBehindAnOfflineGateway) {
  auto gateway = cacheDevice(Value{{"devId", "gw"}, {"homeId", 42}, {"isOnline", false}});
  cacheDevice(Value{{"devId", "z1"}, {"roomId", 3}, {"dps", {{"1", true}}}, {"parentId", "gw"}, {"capability", 4096},
                    {"nodeId", "n1"}});
  cloud().on("vanyx.m.device.sub.list", "2.1", [](const CloudCall&) {
    return CloudReply::ok(Value::array({
        Value{{"devId", "z1"}, {"productId", "pz"}, {"productVer", "1.0.0"}, {"capability", 4096}, {"nodeId", "n1"},
              {"dps", {{"1", false}}}},
        Value{{"devId", "z1"}, {"productId", "pz"}, {"productVer", "1.0.0"}, {"capability", 4096}, {"nodeId", "n1"}},
        Value{{"devId", "z2"}, {"productId", "pz"}, {"productVer", "3.0.0"}},
    }));
  });
  cloud().on("vanyx.m.device.ref.info.list", "6.1", [](const CloudCall&) {
    return CloudReply::ok(Value::array({Value{{"id", "pz"}, {"productVer", "1.0.0"}}}));
  });
  OutcomeProbe<std::vector<VanyxDeviceModelPtr>> probe;
  service->getGatewaySubDeviceListWithGwId("gw", probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.result());
  auto records = *probe.result();
  ASSERT_EQ(records.size(), 2u);  // z1 twice (the product list holds it once); z2's version was not answered
  EXPECT_EQ(records[0]->parentId(), "gw");
  EXPECT_EQ(records[0]->homeId(), 42);
  EXPECT_EQ(records[0]->roomId(), 3);
  EXPECT_EQ(records[0]->deviceType(), 5u);
  EXPECT_EQ(records[0]->dps(), (Value{{"1", true}}));  // the gateway is offline: cached DPs kept
  auto ext = cloud().callsTo("vanyx.m.device.ext.prop.batch.get");
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].postData["devIds"], Value::array({"z1", "z2"}));
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("z1")->parentId(), "gw");
  (void)gateway;
}

TEST_F(DeviceServiceTest, EmptySubDeviceListSucceedsWithoutProductRequest) {
  cloud().on("vanyx.m.device.sub.list", "2.1", [](const CloudCall&) { return CloudReply::ok(Value::array()); });
  OutcomeProbe<std::vector<VanyxDeviceModelPtr>> probe;
  service->getGatewaySubDeviceListWithGwId("gw", probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.result());
  EXPECT_TRUE(probe.result()->empty());
  EXPECT_TRUE(cloud().callsTo("vanyx.m.api.batch.invoke").empty());
}

TEST_F(DeviceServiceTest, HttpPublishWithMqttDownThenTheDpNotificationFollows) {
  ManualClock clock(std::chrono::system_clock::now());
  cacheDevice(wifiDeviceJson("w1"));
  cloud().on("vanyx.m.device.dp.publish", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  answerDevice(Value{{"devId", "w1"}, {"productId", "pid1"}, {"dps", {{"1", true}}}});
  NotificationLog log({kNotificationDeviceDpsUpdate});

  VoidProbe probe;
  service->updateDeviceDpsToCloudWithDevId("w1", Value{{"1", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
  auto calls = cloud().callsTo("vanyx.m.device.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData, (Value{{"gwId", "w1"}, {"devId", "w1"}, {"dps", R"({"1":true})"}}));

  EXPECT_TRUE(log.take().empty());
  clock.advanceSeconds(1);  // the delayed refresh
  ASSERT_TRUE(testbed::waitUntil([&] { return !cloud().callsTo("vanyx.m.device.get").empty(); }));
  std::vector<std::pair<std::string, Value>> notes;
  ASSERT_TRUE(testbed::waitUntil([&] {
    for (auto& n : log.take()) notes.push_back(n);
    return !notes.empty();
  }));
  EXPECT_EQ(notes[0].second["devId"], "w1");
  EXPECT_EQ(notes[0].second["gwId"], "w1");
  EXPECT_EQ(notes[0].second["dps"], (Value{{"1", true}}));
}

TEST_F(DeviceServiceTest, HttpPublishFailureCarriesOptionCode111) {
  cacheDevice(wifiDeviceJson("w1"));
  cloud().on("vanyx.m.device.dp.publish", "1.0", [](const CloudCall&) { return CloudReply::fail("SOMETHING", "nope"); });
  VoidProbe probe;
  service->updateDeviceDpsToCloudWithDevId("w1", Value{{"1", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->code, 1501);
  EXPECT_EQ(probe.error()->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 111);
}

TEST_F(DeviceServiceTest, MqttPayloadFormsByTopology) {
  struct Published {
    Value message;
    std::string devId;
    int64_t protocol;
  };
  std::vector<Published> published;
  auto& ch = vanyxDeviceChannels();
  ch.mqttConnectState = [] { return 2; };
  ch.mqttHasSubscribedTopic = [](const std::string&) { return true; };
  ch.publishMessage = [&](const Value& m, const std::string& id, int64_t protocol, VanyxSuccessHandler ok,
                          VanyxFailureError) {
    published.push_back({m, id, protocol});
    ok();
  };
  Value plan{{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})}, {"communicationNode", "gw"}};
  cacheDevice(Value{{"devId", "gw"}, {"pv", "2.2"}});
  cacheDevice(Value{{"devId", "sub"}, {"parentId", "gw"}, {"nodeId", "n7"}, {"communication", plan}, {"pv", "2.2"}});
  Value wifiOwn{{"devId", "own"}, {"pv", "2.0"}, {"capability", 1}};
  cacheDevice(wifiOwn);

  for (const char* id : {"sub", "own"}) {
    VoidProbe probe;
    service->updateDeviceDpsToCloudWithDevId(id, Value{{"1", true}}, probe.done(), probe.failure());
    ASSERT_TRUE(probe.wait());
  }
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].devId, "gw");
  EXPECT_EQ(published[0].protocol, 5);
  EXPECT_EQ(published[0].message, (Value{{"cid", "n7"}, {"ctype", 0}, {"dps", {{"1", true}}}}));
  EXPECT_EQ(published[1].devId, "own");
  EXPECT_EQ(published[1].message, (Value{{"gwId", "own"}, {"devId", "own"}, {"dps", {{"1", true}}}}));
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

TEST_F(DeviceServiceTest, PublishForAnUncachedDeviceFailsWith3006) {
  VoidProbe probe;
  service->updateDeviceDpsToCloudWithDevId("nobody", Value{{"1", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->code, 3006);
}

TEST_F(DeviceServiceTest, ManualReportWritesTheCacheWhileMqttIsDown) {
  cacheDevice(wifiDeviceJson("w1"));
  service->manualReportDps(Value{{"1", true}}, std::string("gw"), "w1");
  ASSERT_TRUE(testbed::waitUntil([&] { return !cloud().callsTo("vanyx.m.device.dp.report").empty(); }));
  auto call = cloud().callsTo("vanyx.m.device.dp.report")[0];
  EXPECT_EQ(call.version, "2.0");
  EXPECT_EQ(call.postData["gwId"], "gw");
  EXPECT_EQ(call.postData["dps"], R"({"1":true})");
  const std::string t = call.postData["dpsTime"];
  EXPECT_EQ(t.find('.'), std::string::npos);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("w1");
  EXPECT_EQ(model->dps()["1"], true);
}

TEST_F(DeviceServiceTest, IconPathAndPlainRequests) {
  cloud().on("vanyx.m.device.update", "1.3.1", [](const CloudCall&) { return CloudReply::ok(true); });
  for (const char* icon : {"https://img.example/smart/icon/a.png?x=1", "/smart/icon/a.png"}) {
    OutcomeProbe<Value> probe;
    service->updateDeviceIcon(std::string(icon), "d1", "n", probe.success(), probe.failure());
    ASSERT_TRUE(probe.wait());
  }
  auto calls = cloud().callsTo("vanyx.m.device.update");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].postData["icon"], "smart/icon/a.png");
  EXPECT_EQ(calls[1].postData["icon"], "smart/icon/a.png");

  cacheDevice(wifiDeviceJson("w1"));
  cloud().on("vanyx.m.device.name.update", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  VoidProbe rename;
  service->updateDeviceNameToCloud("w1", "Kitchen", rename.done(), rename.failure());
  ASSERT_TRUE(rename.wait());
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("w1")->name(), "Kitchen");
  cloud().on("vanyx.m.device.reset", "3.0", [](const CloudCall&) { return CloudReply::ok(true); });
  VoidProbe remove;
  service->removeDevice("w1", false, remove.done(), remove.failure());
  ASSERT_TRUE(remove.wait());
  waitForCacheWrites();
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("w1"));
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.reset")[0].postData["resetFactory"], false);
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

TEST_F(DeviceServiceTest, LocationIsReportedOnlyWhenKnownAndChanged) {
  auto& sdk = VanyxSmartSDK::sharedInstance();
  cacheDevice(Value{{"devId", "loc"}, {"latitude", "48.1371"}, {"longitude", "11.5754"}});
  cloud().on("s.m.gw.location.update", "2.0", [](const CloudCall&) { return CloudReply::ok(true); });
  struct Case {
    double lat, lon;
    bool sent;
  };
  const Case cases[] = {{0, 11.5754, false}, {48.13712, 11.57538, false}, {48.1371, 11.5764, true}};
  size_t expected = 0;
  for (const auto& c : cases) {
    sdk.setLatitude(c.lat);
    sdk.setLongitude(c.lon);
    VoidProbe probe;
    service->reportLocationWithDeviceId("loc", probe.done(), probe.failure());
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.error());
    if (c.sent) ++expected;
    EXPECT_EQ(cloud().callsTo("s.m.gw.location.update").size(), expected) << c.lat << " " << c.lon;
  }
  EXPECT_EQ(cloud().callsTo("s.m.gw.location.update")[0].postData["gwId"], "loc");
  VoidProbe unknown;
  service->reportLocationWithDeviceId("nobody", unknown.done(), unknown.failure());
  ASSERT_TRUE(unknown.error());
  EXPECT_EQ(unknown.error()->code, 3006);
  sdk.setLatitude(0);
  sdk.setLongitude(0);
}

TEST_F(DeviceServiceTest, AbilityQueryAnswersTheOpenProducts) {
  cloud().on("m.wenra.app.product.ability", "1.0", [](const CloudCall& c) {
    return CloudReply::ok(c.postData["pid"] == "open" ? Value{{"isOpen", true}} : Value{{"isOpen", false}});
  });
  OutcomeProbe<Value> some;
  service->requestHighPowerWithPids({"closed", "open"}, "hp", some.success(), some.failure());
  ASSERT_TRUE(some.wait());
  EXPECT_EQ(*some.result(), Value::array({"open"}));
  EXPECT_EQ(cloud().callsTo("m.wenra.app.product.ability")[0].postData["abilityCode"], "hp");
  OutcomeProbe<Value> none;
  service->requestHighPowerWithPids({"closed"}, "hp", none.success(), none.failure());
  ASSERT_TRUE(none.wait());
  EXPECT_TRUE(none.error());
  OutcomeProbe<Value> refused;
  service->requestHighPowerWithPids({"open"}, "", refused.success(), refused.failure());
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->code, 1501);
}

}  // namespace
}  // namespace vanyx

#include "device_model/cache/device_advanced_ability.h"
#include "device_model/dp/vanyx_model.h"

namespace vanyx {
namespace {

TEST_F(DeviceServiceTest, CapabilityModelAndHighPowerLookups) {
  cloud().on("vanyx.m.product.vanyx.model", "1.0", [](const CloudCall&) { return CloudReply::ok(Value::object()); });
  OutcomeProbe<std::shared_ptr<VanyxSmartVanyxModel>> model;
  service->requestVanyxModelWithPid("pid9", "", model.success(), model.failure());
  ASSERT_TRUE(model.wait());
  EXPECT_FALSE(model.error());
  EXPECT_EQ(cloud().callsTo("vanyx.m.product.vanyx.model")[0].postData,
            (Value{{"productId", "pid9"}, {"productVersion", "1.0.0"}}));

  cloud().on("vanyx.m.device.high.power.list", "1.0",
             [](const CloudCall&) { return CloudReply::ok(Value::array({Value::object(), Value::object()})); });
  OutcomeProbe<std::vector<std::shared_ptr<VanyxSmartDeviceAdvancedAbility>>> abilities;
  service->requestHighPowerWithDevIds({"a", "b"}, "hp", abilities.success(), abilities.failure());
  ASSERT_TRUE(abilities.wait());
  ASSERT_TRUE(abilities.result());
  EXPECT_EQ(abilities.result()->size(), 2u);
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.high.power.list")[0].postData["devIds"], R"(["a","b"])");
  OutcomeProbe<std::vector<std::shared_ptr<VanyxSmartDeviceAdvancedAbility>>> none;
  service->requestHighPowerWithDevIds({}, "hp", none.success(), none.failure());
  ASSERT_TRUE(none.error());  // nothing sent
  EXPECT_EQ(none.error()->code, 1501);
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.high.power.list").size(), 1u);
}

}  // namespace
}  // namespace vanyx
