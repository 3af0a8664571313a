#include <gtest/gtest.h>

#include "device/version_support.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"

namespace vanyx {
namespace {

class GroupModelTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxCoreCacheService::sharedInstance().reset(); }
  void TearDown() override { VanyxCoreCacheService::sharedInstance().reset(); }
};

TEST_F(GroupModelTest, KeysVersionsAndPvAreReadAsTheCloudSendsThem) {
  auto g = VanyxSmartGroupModel::modelWithJSON(Value{{"id", "77"},
                                                     {"groupId", "ignored"},
                                                     {"category", "dj"},
                                                     {"pcc", "ignored"},
                                                     {"ownerId", 12},
                                                     {"productVer", 2},
                                                     {"pv", "2.2"},
                                                     {"dps", {{"1", true}}}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->groupId(), "77");
  EXPECT_EQ(g->groupIdValue(), 77);
  EXPECT_EQ(g->pcc(), "dj");
  EXPECT_EQ(g->homeId(), 12);
  EXPECT_EQ(g->productVer(), "2");
  EXPECT_DOUBLE_EQ(g->pv(), 2.2);
  // The product is not cached: the JSON DPs stay and the schema is empty.
  EXPECT_EQ(g->dps(), (Value{{"1", true}}));
  EXPECT_TRUE(g->schemaArray().empty());

  auto bare = VanyxSmartGroupModel::modelWithJSON(Value{{"id", "1"}, {"homeId", 3}, {"ownerId", 12}});
  EXPECT_EQ(bare->productVer(), "1.0.0");
  EXPECT_DOUBLE_EQ(bare->pv(), 0);
  EXPECT_EQ(bare->homeId(), 3);
}

TEST_F(GroupModelTest, DerivedKindAndBeaconMetadata) {
  struct Case {
    uint64_t groupType;
    uint64_t storedType;
    uint64_t kind;
    Value meta;
  };
  const Case cases[] = {
      {2, 0, 2, Value::object()},          {3, 9, 3, Value::object()},
      {4, 0, 4, Value{{"beaconVersion", 1}}}, {6, 0, 6, Value::object()},
      {7, 0, 4, Value{{"beaconVersion", 2}}}, {5, 1, 1, Value::object()},
      {0, 8, 8, Value::object()},
  };
  for (const auto& c : cases) {
    auto g = VanyxSmartGroupModel::modelWithJSON(Value{{"id", "5"}, {"groupType", c.groupType}, {"type", c.storedType}});
    EXPECT_EQ(g->type(), c.kind) << c.groupType;
    EXPECT_EQ(g->groupMetaDictionary(), c.meta) << c.groupType;
  }
  auto given = VanyxSmartGroupModel::modelWithJSON(
      Value{{"id", "5"}, {"groupType", 7}, {"groupMetaDictionary", {{"x", 1}}}});
  EXPECT_EQ(given->groupMetaDictionary(), (Value{{"x", 1}}));
}

TEST_F(GroupModelTest, ProductSchemaAndMembersComeFromTheCaches) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  cache.updateGroupProductList(Value::array(
      {Value{{"id", "gp"},
             {"productVer", "1.0.0"},
             {"schemaInfo", {{"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}}},
             {"sSchema", {{"statusSchemaList", Value::array()}}}}}));
  auto member = std::make_shared<VanyxSmartDeviceModel>();
  member->setDevId("m1");
  cache.addDeviceModel(member);
  auto g = VanyxSmartGroupModel::modelWithJSON(Value{{"id", "9"}, {"productId", "gp"}});
  cache.addGroupModel(g);
  cache.updateDeviceGroupRelationWithDeviceList({"m1"}, 9, false);
  ASSERT_EQ(g->schemaArray().size(), 1u);
  EXPECT_TRUE(g->standSchemaModel());
  EXPECT_EQ(g->productInfo()["id"], "gp");
  ASSERT_EQ(g->deviceList().size(), 1u);
  EXPECT_EQ(g->deviceList()[0]->devId(), "m1");
}

TEST_F(GroupModelTest, CandidateDeviceIsOnlineOnlyWithItsGateway) {
  struct Case {
    Value json;
    bool online;
  };
  const Case cases[] = {
      {Value{{"devOnline", true}, {"gwOnline", true}}, true},
      {Value{{"devOnline", true}, {"gwOnline", false}}, false},
      {Value{{"gwOnline", true}}, false},
      {Value{{"devOnline", 1}, {"gwOnline", "null"}}, false},
  };
  for (const auto& c : cases) {
    Value json = c.json;
    json["devId"] = "d";
    json["gwName"] = "Lamp";
    auto m = VanyxSmartGroupDevListModel::modelWithJSON(json);
    EXPECT_EQ(m->online(), c.online) << c.json.dump();
    EXPECT_EQ(m->name(), "Lamp");
  }
}

TEST_F(GroupModelTest, VersionSupportOfGroupsAndDevices) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto g = VanyxSmartGroupModel::modelWithJSON(Value{{"id", "21"}, {"pv", 2.3}});
  cache.addGroupModel(g);
  EXPECT_TRUE(isGroupLanAndMQTTVersionSupport("21"));
  EXPECT_TRUE(IsDeviceOrGroupLanAndMQTTVersionSupport("21", 1));
  g->setPv(2.31);
  EXPECT_FALSE(isGroupLanAndMQTTVersionSupport("21"));
  EXPECT_FALSE(isGroupLanAndMQTTVersionSupport(""));
  EXPECT_FALSE(isGroupLanAndMQTTVersionSupport("404"));

  struct Case {
    const char* what;
    double lpv;
    double pv;
    uint64_t type;
    Value meta;
    std::string wifiCadv;
    bool supported;
  };
  const Case cases[] = {
      {"at the limits", 3.5, 2.3, 0, Value::object(), "", true},
      {"lpv above", 3.6, 2.3, 0, Value::object(), "", false},
      {"pv above", 3.5, 2.4, 0, Value::object(), "", false},
      {"external module", 9.0, 9.0, 0, Value{{"ext_module_in", true}}, "", true},
      {"BLE without Wi-Fi cadv", 0, 3.0, 1, Value::object(), "", true},
      {"BLE with Wi-Fi cadv", 0, 3.0, 1, Value::object(), "1.0.1", false},
  };
  const auto savedHooks = VanyxSmartDeviceModel::hooks();
  double lpv = 0;
  // The LAN version comes from the LAN service's discovery table.
  VanyxSmartDeviceModel::hooks().lanProtocolVersion = [&lpv](const std::string&) {
    return std::optional<std::string>(std::to_string(lpv));
  };
  for (const auto& c : cases) {
    auto d = std::make_shared<VanyxSmartDeviceModel>();
    d->setDevId("v1");
    lpv = c.lpv;
    d->setPv(c.pv);
    d->setDeviceType(c.type);
    d->setMeta(c.meta);
    if (!c.wifiCadv.empty()) {
      auto modules = VanyxSmartDeviceModuleModel::modelWithJSON(Value{{"wifi", {{"cadv", c.wifiCadv}}}});
      d->setModuleMap(modules);
    }
    cache.addDeviceModel(d);
    EXPECT_EQ(isDeviceLanAndMQTTVersionSupport("v1"), c.supported) << c.what;
    EXPECT_EQ(IsDeviceOrGroupLanAndMQTTVersionSupport("v1", 0), c.supported) << c.what;
  }
  EXPECT_FALSE(isDeviceLanAndMQTTVersionSupport(""));
  EXPECT_FALSE(isDeviceLanAndMQTTVersionSupport("unknown"));
  VanyxSmartDeviceModel::hooks() = savedHooks;
}

}  // namespace
}  // namespace vanyx
