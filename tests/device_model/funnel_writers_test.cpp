#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/dp/dp_filter_service.h"
#include "foundation/dispatch.h"

namespace vanyx {
namespace {

using testing_support::cacheDevice;

// The funnel's writers beyond the five DP entry points, with the real schema filter installed.
class FunnelWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFunnelHooks = VanyxDeviceCacheService::hooks();
    savedModelHooks = VanyxSmartDeviceModel::hooks();
    VanyxDeviceCacheService::hooks() = {};
    VanyxDeviceCacheService::hooks().filterDps = [](const Value& dps, const std::string& devId,
                                                    const VanyxSmartSchemaModelList& schema, bool isPublish,
                                                    std::optional<VanyxError>& error) {
      return VanyxDpFilterService::filter(dps, devId, schema, isPublish, &error);
    };
    core.reset();
    const std::string_view names[] = {"kNotificationMeshDeviceDpsChange", kNotificationDeviceIconOrNameUpdate,
                                      "kNotificationVanyxMessageUpdate", kNotificationDeviceDpsUpdate,
                                      kNotificationGroupDpCodesUpdate};
    for (std::string_view name : names) {
      observers.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard l(m);
        notes.emplace_back(n.name, n.object);
      }));
    }
  }
  void TearDown() override {
    VanyxDeviceCacheService::hooks() = savedFunnelHooks;
    VanyxSmartDeviceModel::hooks() = savedModelHooks;
    core.reset();
  }
  std::vector<std::pair<std::string, Value>> take() {
    testbed::drainMainQueue();
    std::lock_guard l(m);
    return std::exchange(notes, {});
  }
  static VanyxSmartSchemaModelList boolSchema(const char* id) {
    return {VanyxSmartSchemaModel::modelWithJSON(
        Value{{"id", id}, {"code", "switch"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}})};
  }

  VanyxDeviceCacheHooks savedFunnelHooks;
  VanyxSmartDeviceModelHooks savedModelHooks;
  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
  VanyxDeviceDpsCacheHelper memory{std::nullopt};
  VanyxDeviceCacheService funnel{core, memory};
  std::mutex m;
  std::vector<std::pair<std::string, Value>> notes;
  std::vector<ObserverToken> observers;
};

TEST_F(FunnelWritersTest, MeshSubDeviceDpsTakeOnlyKnownDps) {
  auto mesh = cacheDevice({.devId = "m", .deviceType = 6, .nodeId = "26", .homeId = 3});  // hex "1a"
  mesh->setDps(Value{{"1", false}});
  auto zig = cacheDevice({.devId = "z", .deviceType = 5, .nodeId = "n1", .homeId = 3});
  zig->setDps(Value{{"2", 1}});
  funnel.updateSubDeviceDpsList(Value::array({{{"cid", "1a"}, {"dps", {{"1", true}, {"9", 1}}}},
                                              {{"cid", "n1"}, {"dps", {{"5", 1}}}}}),
                                3);
  EXPECT_EQ(mesh->dps(), (Value{{"1", true}}));
  EXPECT_EQ(zig->dps(), (Value{{"2", 1}}));
  auto posted = take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].second, (Value{{"devId", "m"}, {"gwId", "m"}, {"dps", {{"1", true}}}}));
  EXPECT_EQ(posted[1].second["dps"], Value::object()) << "posted also when nothing was taken";
}

TEST_F(FunnelWritersTest, MacKnownDevicesAreFilteredAndAnnouncedWithoutModels) {
  funnel.updatelocalDeviceDps("aa:bb", Value{{"1", true}, {"2", 3}},
                              Value{{"1", {{"id", "1"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}}}},
                              Value{{"1", 5}});
  auto posted = take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, (Value{{"mac", "aa:bb"}, {"dps", {{"1", true}}}, {"dpsTime", {{"1", 5}}}}));
}

TEST_F(FunnelWritersTest, NameAndIconAreAnnouncedOnTheMainThread) {
  auto d = cacheDevice({.devId = "d", .homeId = 77});
  d->setName("old");
  funnel.updateDeviceNameIconWithDevId("d", "", "http://icon");
  funnel.updateDeviceNameIconWithDevId("ghost", "x", "y");
  EXPECT_EQ(d->name(), "old");
  EXPECT_EQ(d->iconUrl(), "http://icon");
  auto posted = take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, (Value{{"devId", "d"}, {"gid", 77}}));
}

TEST_F(FunnelWritersTest, CapabilityModelPropertyReportsBecomeDps) {
  auto model = VanyxSmartVanyxModel::modelWithJSON(Value{
      {"productId", "cap"},
      {"services", {{{"properties", {{{"abilityId", 4}, {"code", "power"}, {"typeSpec", {{"type", "bool"}}}}}}}}}});
  core.addVanyxModel(model);
  VanyxSmartDeviceModel::hooks().vanyxModel = [this](const std::string& pid, const std::string& ver) {
    return core.getVanyxModelWithProductId(pid, ver);
  };
  auto d = cacheDevice({.devId = "cd"});
  d->setProductId("cap");
  d->setSchemaArray(boolSchema("4"));
  funnel.updateVanyxModelDataWithDevId("cd", 0, Value{{"power", {{"value", true}, {"time", 1700000000000}}}, {"x", 1}});
  EXPECT_EQ(d->dps(), (Value{{"4", true}}));
  auto posted = take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].first, kNotificationDeviceDpsUpdate);
  EXPECT_EQ(posted[0].second["tag"], "common");
  EXPECT_EQ(posted[1].second, (Value{{"devId", "cd"},
                                     {"payload", {{"power", {{"value", true}, {"time", 1700000000000}}}}},
                                     {"type", 0}}));
  funnel.updateVanyxModelDataWithDevId("cd", 1, Value{{"actionCode", "unknown"}});
  funnel.updateVanyxModelDataWithDevId("nomodel", 0, Value{{"power", true}});
  EXPECT_TRUE(take().empty());
}

TEST_F(FunnelWritersTest, StandardGroupsGetTheirDpCodes) {
  core.updateGroupProductList(Value::array(
      {{{"id", "gp"}, {"productVer", "1.0.0"},
        {"schemaInfo", {{"schema", R"([{"id":"1","code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}}}}}));
  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setGroupId("8");
  group->setProductId("gp");
  group->setProductVer("1.0.0");
  group->setType(2);
  group->setStandard(true);
  group->setDps(Value::object());
  group->setDpCodes(Value::object());
  core.addGroupModel(group);
  funnel.updateBeaconDeviceDpsToLocal("gw", "8", Value{{"1", true}, {"2", 0}}, Value(), true);
  EXPECT_EQ(group->dps(), (Value{{"1", true}}));
  EXPECT_EQ(group->dpCodes(), (Value{{"switch", true}}));
  auto posted = take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, (Value{{"groupId", "8"}, {"dpCodes", {{"switch", true}}}}));
}

}  // namespace
}  // namespace vanyx
