// Binding new devices to a home gateway: which devices count as bindable gateways and sub-devices, the
// decision between automatic binding and the manual page against the test cloud, and the argument and answer
// checks of the cloud calls.
#include <gtest/gtest.h>

#include <mutex>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_ota_model.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/home_model.h"
#include "pairing/activators/device_model_performance_gateway.h"
#include "pairing/activators/performance_gateway.h"
#include "pairing/activators/performance_gateway_service.h"
#include "tests/pairing/pairing_test_support.h"
#include "testbed/cloud/world_home_activators.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

constexpr const char* kPropertyApi = "vanyx.m.gateway.property.query";
constexpr const char* kPageApi = "vanyx.m.gateway.aoturelation.applet.url.query";
constexpr const char* kFastUpdateApi = "vanyx.m.device.relation.fast.update";

// A device record with the fields the classification reads.
struct DeviceShape {
  std::string devId{};
  int64_t protocolAttribute = 0;
  uint64_t deviceType = 0;
  uint64_t capability = 0;
  bool online = true;
  std::string parentId{};
  bool isShare = false;
  uint64_t devAttribute = 0;
  uint64_t baseAttribute = 0;
};

std::shared_ptr<VanyxSmartDeviceModel> performanceGatewayModel(const DeviceShape& shape) {
  auto model = VanyxSmartDeviceModel::modelWithJSON({{"devId", shape.devId}, {"productId", "p1"}});
  model->setProtocolAttribute(shape.protocolAttribute);
  model->setDeviceType(shape.deviceType);
  model->setCapability(shape.capability);
  model->setIsOnline(shape.online);
  model->setCloudOnline(shape.online);
  model->setIsCloudOnline(shape.online);
  model->setParentId(shape.parentId);
  model->setIsShare(shape.isShare);
  model->setDevAttribute(shape.devAttribute);
  model->setBaseAttribute(shape.baseAttribute);
  return model;
}

// Kinds of devices the tables use.
DeviceShape sigMeshGateway(std::string id) { return {std::move(id), 1, 4}; }
DeviceShape sigMeshSub(std::string id) { return {std::move(id), 0, 12}; }
DeviceShape bleSingle(std::string id) { return {std::move(id), 0, 1, 1024}; }

struct Completed {
  int64_t status = -1;
  VanyxSmartPerformanceGatewayInfo info;
  int calls = 0;
};

class PerformanceGatewayTest : public pairingtest::PairingTest {
 protected:
  void TearDown() override {
    VanyxHomeCacheService::sharedInstance().reset();
    pairingtest::PairingTest::TearDown();
  }
  // A cached home holding the devices (also in the device cache).
  void cacheHome(int64_t homeId, const std::vector<DeviceShape>& devices) {
    auto& cache = VanyxHomeCacheService::sharedInstance();
    cache.addHomeInfo(VanyxSmartHomeModel::modelWithJSON({{"gid", homeId}, {"name", "Home"}}));
    std::vector<VanyxDeviceModelPtr> models;
    for (const auto& d : devices) models.push_back(performanceGatewayModel(d));
    cache.addDeviceModelList(models, homeId);
    // The home cache's task queues the device cache's write behind it: two turns of the shared queue.
    cache.serialQueue()->sync([] {});
    cache.serialQueue()->sync([] {});
  }
  static void setBleCapability(const std::string& devId, const std::string& hex) {
    auto ota = std::make_shared<VanyxSmartDeviceOTAModel>();
    ota->setDevId(devId);
    ota->setBluetoothCapability(hex);
    VanyxCoreCacheService::sharedInstance().updateDeviceOtaModel(ota);
    VanyxCoreCacheService::sharedInstance().serialQueue()->sync([] {});
  }
  Completed decide(int64_t homeId) {
    auto result = std::make_shared<Completed>();
    auto mutex = std::make_shared<std::mutex>();
    onMain([&] {
      gateway.autoBindRoomDevicesWithRoomID(homeId, [result, mutex](int64_t status, const VanyxSmartPerformanceGatewayInfo& info) {
        std::lock_guard lock(*mutex);
        result->status = status;
        result->info = info;
        ++result->calls;
      });
    });
    settleCloud();
    std::lock_guard lock(*mutex);
    return *result;
  }

  testbed::WorldHomeActivators world{fixture.cloud(), pairing};
  VanyxSmartPerformanceGateway gateway;
};

TEST_F(PerformanceGatewayTest, DevicesAreClassifiedAsBindableGatewaysAndSubDevices) {
  // A cached gateway that holds "held1"; "ghost" names a parent that is not cached.
  cacheHome(8800, {sigMeshGateway("parentGw")});
  setBleCapability("bleAccessory", "200");  // capability 9
  setBleCapability("bleExtended", "10");    // capability 4
  struct Row {
    DeviceShape shape;
    bool gatewayOk;
    bool subOk;
    int64_t bindType;
  };
  const std::vector<Row> rows = {
      {{"gwSig", 1, 4}, true, false, 0},
      {{"gwBeacon", 1 << 5, 4}, true, false, 0},
      {{"gwMixed", 1 << 7, 4}, true, false, 0},
      {{"gwBeaconOffline", 1 << 5, 4, 0, false}, false, false, 0},
      {{"gwOtherRadio", 1 << 1, 4}, false, false, 0},
      {sigMeshSub("sig"), false, true, 0},
      {{"beacon", 0, 13}, false, true, 0},
      {{"beaconGhostParent", 0, 13, 0, true, "ghost"}, false, true, 0},
      {{"sigHeld", 0, 12, 0, true, "parentGw"}, false, false, 0},
      {bleSingle("ble"), false, true, 1},
      {{"bleShared", 0, 1, 1024, true, "", true}, false, false, 0},
      {{"bleMultiUser", 0, 1, 1024, true, "", false, 1u << 8}, false, false, 0},
      {{"bleRoaming", 0, 1, 1024, true, "", false, 0, 1u << 5}, false, false, 0},
      {bleSingle("bleAccessory"), false, false, 0},
      {bleSingle("bleExtended"), false, false, 0},
      {{"bleOtherCapability", 0, 1, 1025}, false, false, 0},
      {{"wifiPlug", 0, 0}, false, false, 0},
  };
  for (const auto& row : rows) {
    auto model = performanceGatewayModel(row.shape);
    EXPECT_EQ(vanyxsdk_canBeBindGateway(*model), row.gatewayOk) << row.shape.devId;
    EXPECT_EQ(vanyxsdk_canBeBindSubDevice(*model), row.subOk) << row.shape.devId;
    EXPECT_EQ(vanyxsdk_gatewayBindType(*model), row.bindType) << row.shape.devId;
    EXPECT_EQ(vanyxsdk_canBeBind(*model), row.gatewayOk || row.subOk) << row.shape.devId;
  }

  EXPECT_FALSE(VanyxSmartPerformanceGateway::shouldBindForSuccessActivatorDevices({}));
  EXPECT_FALSE(VanyxSmartPerformanceGateway::shouldBindForSuccessActivatorDevices(
      {performanceGatewayModel({"wifiPlug"}), performanceGatewayModel(bleSingle("bleAccessory"))}));
  EXPECT_TRUE(VanyxSmartPerformanceGateway::shouldBindForSuccessActivatorDevices(
      {performanceGatewayModel({"wifiPlug"}), performanceGatewayModel(sigMeshSub("sig"))}));

  // The split skips devices without an id and lists a device only once.
  auto split = VanyxSmartPerformanceGateway::mapAutoBindDevicesWithRoomDevices(
      {performanceGatewayModel(sigMeshGateway("g1")), performanceGatewayModel(sigMeshSub("")),
       performanceGatewayModel(sigMeshSub("s1")), performanceGatewayModel({"wifiPlug"})});
  EXPECT_EQ(VanyxSmartPerformanceGateway::deviceIDListWithDeviceList(split.gateways), (std::vector<std::string>{"g1"}));
  EXPECT_EQ(VanyxSmartPerformanceGateway::deviceIDListWithDeviceList(split.subDevices), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(VanyxSmartPerformanceGateway::deviceIDListWithDeviceList({}), std::nullopt);
}

TEST_F(PerformanceGatewayTest, TheDecisionGivesEachStatusAndCode) {
  const Value roomy{{"blu", 5}, {"zig", 0}};
  struct Row {
    std::string name;
    std::vector<DeviceShape> devices;  // none: the home is not cached
    std::vector<Value> properties;
    std::vector<std::string> failing;
    Value pageAnswer;
    int64_t status;
    int64_t code;  // for status 0
  };
  const std::string page = "https://page.test.vanyx.example/bind";
  const std::vector<Row> rows = {
      {"no home cached", {}, {}, {}, page, 0, -10000},
      {"no devices", {{"", 0}}, {}, {}, page, 0, -9999},
      {"no bindable gateway", {{"plug", 0, 0}, sigMeshSub("s1")}, {}, {}, page, 0, -9998},
      {"no bindable sub-device", {sigMeshGateway("g1"), {"plug", 0, 0}}, {}, {}, page, 0, -9997},
      {"property query fails", {sigMeshGateway("g1"), sigMeshSub("s1")}, {}, {kPropertyApi}, page, 0, -9996},
      {"no automatic relation", {sigMeshGateway("g1"), sigMeshSub("s1")},
       {{{"gwId", "g1"}, {"gwAutoRelation", false}, {"subMaximum", roomy}}}, {}, page, 0, -9995},
      {"no BLE room", {sigMeshGateway("g1"), sigMeshSub("s1")},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", {{"blu", 0}, {"zig", 9}}}}}, {}, page, 0, -9995},
      {"one gateway with room", {sigMeshGateway("g1"), sigMeshSub("s1"), {"b1", 0, 13}},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", roomy}}}, {}, page, 1, 0},
      {"two gateways", {sigMeshGateway("g1"), sigMeshGateway("g2"), sigMeshSub("s1")},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", roomy}},
        {{"gwId", "g2"}, {"gwAutoRelation", true}, {"subMaximum", roomy}}}, {}, page, 2, 0},
      {"room for two of three", {sigMeshGateway("g1"), sigMeshSub("s1"), sigMeshSub("s2"), sigMeshSub("s3")},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", {{"blu", 2}}}}}, {}, page, 2, 0},
      {"a plain BLE sub-device", {sigMeshGateway("g1"), bleSingle("ble1")},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", roomy}}}, {}, page, 2, 0},
      {"empty page address", {sigMeshGateway("g1"), sigMeshGateway("g2"), sigMeshSub("s1")},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", roomy}},
        {{"gwId", "g2"}, {"gwAutoRelation", true}, {"subMaximum", roomy}}}, {}, "", 0, -9993},
      {"page query fails", {sigMeshGateway("g1"), bleSingle("ble1")},
       {{{"gwId", "g1"}, {"gwAutoRelation", true}, {"subMaximum", roomy}}}, {kPageApi}, page, 0, -9993},
  };
  int64_t homeId = 9100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++homeId;
    VanyxHomeCacheService::sharedInstance().reset();
    VanyxCoreCacheService::sharedInstance().reset();
    if (!row.devices.empty()) {
      std::vector<DeviceShape> devices;
      for (const auto& d : row.devices) {
        if (!d.devId.empty()) devices.push_back(d);
      }
      cacheHome(homeId, devices);
    }
    for (const auto& p : row.properties) world.setGatewayProperty(p["gwId"].get<std::string>(), p);
    for (const auto& api : row.failing) world.failApi(api);
    world.setMiniAppURL(row.pageAnswer);
    cloud().clearCalls();

    const auto done = decide(homeId);
    for (const auto& api : row.failing) world.restoreApi(api);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, row.status);
    if (row.status == 0) {
      ASSERT_TRUE(done.info.error);
      EXPECT_EQ(done.info.error->domain, "vanyxsmart.activatorkit");
      EXPECT_EQ(done.info.error->code, row.code);
    } else {
      EXPECT_FALSE(done.info.error);
    }
    if (row.status == 1) {
      ASSERT_TRUE(done.info.gatewayProperty);
      EXPECT_EQ(done.info.gatewayProperty->gwId, "g1");
      EXPECT_EQ(done.info.subDeviceIDList, (std::vector<std::string>{"s1", "b1"}));
      EXPECT_TRUE(cloud().callsTo(kPageApi).empty());
    }
    if (row.status == 2) {
      EXPECT_EQ(done.info.miniAppURL, page);
    }
  }
  // Home id 0 is refused before any cache or cloud look-up.
  cloud().clearCalls();
  auto none = decide(0);
  EXPECT_EQ(none.status, 0);
  ASSERT_TRUE(none.info.error);
  EXPECT_EQ(none.info.error->code, -10000);
  EXPECT_TRUE(cloud().calls().empty());
}

TEST_F(PerformanceGatewayTest, ServiceChecksArgumentsAndAnswersAndHandsOnTheFastUpdateAnswer) {
  auto& service = gateway.service();
  std::mutex mutex;
  std::vector<std::string> outcomes;
  auto failed = [&](const VanyxError& e) {
    std::lock_guard lock(mutex);
    outcomes.push_back(e.domain + " " + std::to_string(e.code));
  };
  auto take = [&] {
    settleCloud();
    std::lock_guard lock(mutex);
    return std::exchange(outcomes, {});
  };
  auto properties = [&](const std::vector<VanyxPerformanceGatewayPropertyPtr>& list) {
    std::lock_guard lock(mutex);
    std::string text = "properties";
    for (const auto& p : list) text += " " + p->gwId + ":" + std::to_string(p->bluRoom());
    outcomes.push_back(text);
  };

  // Property query: no usable id fails at once, without a call.
  onMain([&] { service.gatewayPropertyGatewayIDList({}, properties, failed); });
  onMain([&] { service.gatewayPropertyGatewayIDList({""}, properties, failed); });
  EXPECT_EQ(take(), (std::vector<std::string>{"vanyxsmart.activatorkit -10000", "vanyxsmart.activatorkit -10000"}));
  EXPECT_TRUE(cloud().callsTo(kPropertyApi).empty());
  // Only non-empty ids are sent; entries that are not dictionaries are skipped; a non-array answer is -9999.
  world.setGatewayPropertyAnswer(Value::array({Value{{"gwId", "g1"}, {"subMaximum", {{"blu", "3"}}}}, 7, "x"}));
  onMain([&] { service.gatewayPropertyGatewayIDList({"g1", ""}, properties, failed); });
  EXPECT_EQ(take(), (std::vector<std::string>{"properties g1:3"}));
  EXPECT_EQ(cloud().callsTo(kPropertyApi).at(0).postData, (Value{{"gwIds", {"g1"}}}));
  world.setGatewayPropertyAnswer(Value{{"gwId", "g1"}});
  onMain([&] { service.gatewayPropertyGatewayIDList({"g1"}, properties, failed); });
  EXPECT_EQ(take(), (std::vector<std::string>{"vanyxsmart.activatorkit -9999"}));

  // Page address: anything but a non-empty text is -10000.
  world.setMiniAppURL(Value{{"url", "x"}});
  onMain([&] { service.fetchMiniAppURLWithSuccess([&](const std::string& url) { properties({}); (void)url; }, failed); });
  EXPECT_EQ(take(), (std::vector<std::string>{"vanyxsmart.activatorkit -10000"}));

  // Automatic binding: the checks, then the whole id list and the answer's boolean.
  auto property = std::make_shared<VanyxSmartPerformanceGatewayProperty>();
  property->gwId = "g1";
  property->subMaximum = std::make_shared<VanyxSmartPerformanceGatewaySubMaximum>();
  property->subMaximum->blu = 1;
  auto emptyId = std::make_shared<VanyxSmartPerformanceGatewayProperty>(*property);
  emptyId->gwId = "";
  auto bound = [&](bool value) {
    std::lock_guard lock(mutex);
    outcomes.push_back(value ? "true" : "false");
  };
  onMain([&] {
    gateway.autoBindingGateway(nullptr, {"s1"}, bound, failed);
    gateway.autoBindingGateway(emptyId, {"s1"}, bound, failed);
    gateway.autoBindingGateway(property, {}, bound, failed);
    gateway.autoBindingGateway(property, {"s1", "s2"}, bound, failed);
  });
  EXPECT_EQ(take(), (std::vector<std::string>{"vanyxsmart.activatorkit -10000", "vanyxsmart.activatorkit -10000",
                                              "vanyxsmart.activatorkit -9999", "vanyxsmart.activatorkit -9998"}));
  EXPECT_TRUE(cloud().callsTo(kFastUpdateApi).empty());
  onMain([&] { gateway.autoBindingGateway(property, {"s1", ""}, bound, failed); });
  EXPECT_EQ(take(), (std::vector<std::string>{"true"}));
  EXPECT_EQ(cloud().callsTo(kFastUpdateApi).at(0).postData, (Value{{"gwId", "g1"}, {"devIds", {"s1", ""}}}));
  world.setFastUpdateAnswer(false);
  onMain([&] { gateway.autoBindingGateway(property, {"s1"}, bound, failed); });
  EXPECT_EQ(take(), (std::vector<std::string>{"false"}));
  world.failApi(kFastUpdateApi, "GW_BUSY");
  onMain([&] { gateway.autoBindingGateway(property, {"s1"}, bound, failed); });
  auto passed = take();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].rfind("com.vanyx.www ", 0), 0u) << passed[0];
}

}  // namespace
}  // namespace vanyx
