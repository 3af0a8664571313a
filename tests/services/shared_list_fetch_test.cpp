// The shared-list fetches against the test cloud's homes and sharing worlds and the real broker: what reaches
// the cache and its share records, which topics are subscribed, and what a late or failing answer leaves.
#include "device_model/records/device_model.h"
#include "home/cache/share_cache.h"
#include "services/services_test_support.h"
#include "services/sharing/share_request.h"
#include "services/sharing_broker_support.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::servicestest {
namespace {

class SharedListFetchTest : public SharingBrokerTest {
 protected:
  std::optional<VanyxError> fetchDevices() {
    Probe probe;
    getSharedDeviceList(service, probe, probe);
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_TRUE(probe.allOnMain());
    waitForCacheQueue();
    return probe.error();
  }
  std::optional<VanyxError> fetchGroups() {
    Probe probe;
    getSharedGroupList(service, probe, probe);
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    waitForCacheQueue();
    return probe.error();
  }
  // The product ids (with versions) that the product batch asked for, in order.
  std::vector<std::string> askedProducts() {
    std::vector<std::string> out;
    for (const auto& call : fixture.cloud().callsTo("vanyx.m.device.ref.info.list")) {
      for (const auto& entry : Value::parse(call.postData.value("productIds", std::string("[]")))) {
        out.push_back(entry["pid"].get<std::string>() + "_" + entry["ver"].get<std::string>());
      }
    }
    return out;
  }
};

TEST_F(SharedListFetchTest, SharedDevicesReachTheCacheWithTheirProductsAndTopics) {
  signInAndConnect();
  // Cached before the fetch: a homeless share (flagged again) and a device of one of the user's homes that
  // the cloud now lists as shared (filed as special, replaced by the shared record).
  auto homeless = VanyxSmartDeviceModel::modelWithJSON(sharedDevice("old1"));
  core().addDeviceModel(homeless);
  auto own = VanyxSmartDeviceModel::modelWithJSON(testbed::WorldHomes::sampleDevice("own1", "prodLight"));
  own->setHomeId(kHome);
  core().addDeviceModel(own);
  waitForCacheQueue();

  Value first = sharedDevice("s1");
  first["name"] = "first";
  Value later = sharedDevice("s1");
  later["name"] = "later";
  Value unflagged = testbed::WorldHomes::sampleDevice("own1", "prodLight");
  Value fresh = testbed::WorldHomes::sampleDevice("new1", "prodLight");  // not flagged by the cloud
  Value noVersion = sharedDevice("old1");
  noVersion.erase("productVer");
  for (const Value& d : {first, later, sharedDevice("lost1", "prodMissing"), Value{{"productId", "prodLight"}},
                         Value{{"devId", "bare1"}}, unflagged, fresh, noVersion}) {
    homes.addSharedDevice(d);
  }
  fixture.cloud().clearCalls();
  ASSERT_FALSE(fetchDevices());

  // One product entry per device id: s1 once; the elements without device or product id are skipped.
  auto ota = fixture.cloud().callsTo("vanyx.m.device.ext.prop.batch.get");
  ASSERT_EQ(ota.size(), 1u);
  EXPECT_EQ(ota[0].postData["devIds"], Value::array({"s1", "lost1", "own1", "new1", "old1"}));
  EXPECT_EQ(askedProducts(), (std::vector<std::string>{"prodLight_1.0.0", "prodMissing_1.0.0"}));

  auto s1 = core().getDeviceInfoWithDevId("s1");
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->name(), "later");          // the later element wins
  EXPECT_EQ(s1->category(), "dj");         // completed with its product
  EXPECT_FALSE(core().getDeviceInfoWithDevId("lost1"));  // no product, left out
  EXPECT_FALSE(core().getDeviceInfoWithDevId("bare1"));
  auto old1 = core().getDeviceInfoWithDevId("old1");
  ASSERT_TRUE(old1);
  EXPECT_TRUE(old1->isShare());
  auto ownNow = core().getDeviceInfoWithDevId("own1");
  ASSERT_TRUE(ownNow);
  EXPECT_EQ(ownNow->homeId(), 0);  // the shared record replaced the home's
  auto fresh1 = core().getDeviceInfoWithDevId("new1");
  ASSERT_TRUE(fresh1);
  EXPECT_FALSE(fresh1->isShare());  // as the answer gave it
  auto special = VanyxCoreCacheShare::getSpecialSharedDevIds();
  std::sort(special.begin(), special.end());
  // Special: what was not cached (the homeless share old1 was dropped first) or was a home's; the second
  // s1 found the first one cached without a home and was flagged instead.
  EXPECT_EQ(special, (std::vector<std::string>{"new1", "old1", "own1", "s1"}));
  EXPECT_TRUE(s1->isShare());
  for (const char* topic : {"smart/mb/in/s1", "smart/mb/in/new1", "smart/mb/in/old1"}) EXPECT_TRUE(subscribed(topic)) << topic;
  EXPECT_TRUE(neverSubscribed("smart/mb/in/lost1"));
}

TEST_F(SharedListFetchTest, AReportOfASharedDeviceReachesTheCache) {
  signInAndConnect();
  homes.addSharedDevice(sharedDevice("s1"));
  ASSERT_FALSE(fetchDevices());
  ASSERT_TRUE(subscribed("smart/mb/in/s1"));

  testbed::SimulatedMqttDeviceOptions options;
  options.devId = "s1";
  options.pv = 2.2;
  options.userName = "sim-device";
  options.password = "sim-password";
  testbed::SimulatedMqttDevice device(*broker, options);
  device.reportDps({{"20", false}, {"22", 700}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto model = core().getDeviceInfoWithDevId("s1");
    return model && model->dps().value("22", Value()) == Value(700);
  }));
  EXPECT_EQ(core().getDeviceInfoWithDevId("s1")->dps()["20"], false);
}

TEST_F(SharedListFetchTest, AnEmptyListDropsHomelessSharesAndAsksForNoProduct) {
  signInAndConnect();
  core().addDeviceModel(VanyxSmartDeviceModel::modelWithJSON(sharedDevice("old1")));
  auto own = VanyxSmartDeviceModel::modelWithJSON(sharedDevice("own1"));
  own->setHomeId(kHome);
  core().addDeviceModel(own);
  waitForCacheQueue();
  fixture.cloud().clearCalls();
  ASSERT_FALSE(fetchDevices());
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.api.batch.invoke").empty());
  EXPECT_FALSE(core().getDeviceInfoWithDevId("old1"));
  ASSERT_TRUE(core().getDeviceInfoWithDevId("own1"));
  EXPECT_FALSE(core().getDeviceInfoWithDevId("own1")->isShare());
  EXPECT_TRUE(VanyxCoreCacheShare::getSpecialSharedDevIds().empty());
}

TEST_F(SharedListFetchTest, SharedGroupsReachTheCacheAndTheirProductsAreLoaded) {
  signInAndConnect();
  homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight", "2.0.0"));
  homes.addSharedGroup({{"id", 801}, {"name", "no version"}, {"productId", "prodLight"}, {"localKey", "gk"}, {"pv", 2.2}});
  homes.addSharedGroup({{"id", 802}, {"name", "empty version"}, {"productId", "prodLight"}, {"productVer", ""}});
  homes.addSharedGroup({{"id", 803}, {"name", "other version"}, {"productId", "prodLight"}, {"productVer", "2.0.0"}});
  homes.addSharedGroup({{"id", 804}, {"name", "no product"}});
  fixture.cloud().clearCalls();
  ASSERT_FALSE(fetchGroups());
  EXPECT_EQ(askedProducts(), (std::vector<std::string>{"prodLight_1.0.0", "prodLight_2.0.0"}));
  for (int64_t id : {801, 802, 803, 804}) {
    auto group = core().getGroupInfoWithGroupId(id);
    ASSERT_TRUE(group) << id;
    EXPECT_TRUE(group->isShare()) << id;
  }
  EXPECT_FALSE(core().getGroupProductWithProductId("prodLight", "1.0.0").empty());
  for (const char* topic : {"m/dg/801", "m/dg/802", "m/dg/803", "m/dg/804"}) EXPECT_TRUE(subscribed(topic)) << topic;
}

TEST_F(SharedListFetchTest, AFailingGroupProductRequestLeavesTheGroupsCachedAndSubscribed) {
  signInAndConnect();
  homes.addSharedGroup({{"id", 801}, {"name", "lights"}, {"productId", "prodLight"}});
  fixture.cloud().on("vanyx.m.api.batch.invoke", "1.0",
                     [](const testbed::CloudCall&) { return testbed::CloudReply::fail("SERVICE_BUSY", "busy"); });
  auto error = fetchGroups();
  ASSERT_TRUE(error);
  auto group = core().getGroupInfoWithGroupId(801);
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->isShare());
  EXPECT_TRUE(subscribed("m/dg/801"));
}

TEST_F(SharedListFetchTest, AFailingListLeavesTheCacheAsItWas) {
  signInAndConnect();
  core().addDeviceModel(VanyxSmartDeviceModel::modelWithJSON(sharedDevice("old1")));
  waitForCacheQueue();
  homes.failApi("vanyx.m.my.shared.device.list");
  EXPECT_TRUE(fetchDevices());
  EXPECT_TRUE(core().getDeviceInfoWithDevId("old1"));
}

TEST_F(SharedListFetchTest, AFetchAnsweredAfterSignOutChangesNothing) {
  signInAndConnect();
  homes.addSharedDevice(sharedDevice("s1"));
  homes.addSharedGroup({{"id", 801}, {"name", "lights"}});
  for (const char* api : {"vanyx.m.my.shared.device.list", "vanyx.m.my.shared.device.group.list"}) {
    SCOPED_TRACE(api);
    fixture.cloud().hold(api);
    Probe probe;
    if (std::string(api).find("group") == std::string::npos) {
      getSharedDeviceList(service, probe, probe);
    } else {
      getSharedGroupList(service, probe, probe);
    }
    ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount(api) >= 1; }));
    ASSERT_FALSE(signOut());
    fixture.cloud().releaseHeld();
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->code, 1501);
    waitForCacheQueue();
    EXPECT_TRUE(core().getAllDeviceList().empty());
    EXPECT_TRUE(core().getAllGroupList().empty());
    EXPECT_TRUE(VanyxCoreCacheShare::getSpecialSharedDevIds().empty());
    signInAndConnect();
  }
}

TEST_F(SharedListFetchTest, IdsThatWouldChangeATopicAreNeverSubscribed) {
  signInAndConnect();
  for (const char* id : {"a/b", "+", "#"}) {
    homes.addSharedDevice(sharedDevice(id));
    homes.addSharedGroup({{"id", id}, {"name", "odd"}, {"productId", "prodLight"}});
  }
  homes.addSharedDevice(sharedDevice("s1"));
  ASSERT_FALSE(fetchDevices());
  fetchGroups();
  ASSERT_TRUE(subscribed("smart/mb/in/s1"));
  for (const char* topic : {"smart/mb/in/a/b", "smart/mb/in/+", "smart/mb/in/#", "m/dg/a/b", "m/dg/+", "m/dg/#"}) {
    EXPECT_TRUE(neverSubscribed(topic)) << topic;
  }
}

}  // namespace
}  // namespace vanyx::servicestest
