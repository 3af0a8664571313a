#include <gtest/gtest.h>

#include "home/api/device_model_home.h"
#include "home/build/device_kit_config.h"
#include "home/build/device_model_patch.h"
#include "home/build/home_utils.h"
#include "home/cache/home_model.h"
#include "home_test_support.h"

namespace vanyx {
namespace {

TEST(HomeModelTest, MapsIdAndNameFromTheirAlternativeKeys) {
  struct Case {
    Value json;
    int64_t homeId;
    std::string name;
  } cases[] = {
      {{{"groupId", 7}, {"groupName", "Flat"}}, 7, "Flat"},
      {{{"gid", 5}, {"id", 6}, {"name", "Home"}, {"groupName", "x"}}, 5, "Home"},
      {{{"id", "9"}}, 9, ""},
  };
  for (const auto& c : cases) {
    auto home = VanyxSmartHomeModel::modelWithJSON(c.json);
    ASSERT_TRUE(home) << c.json.dump();
    EXPECT_EQ(home->homeId(), c.homeId) << c.json.dump();
    EXPECT_EQ(home->name(), c.name) << c.json.dump();
  }
  auto full = VanyxSmartHomeModel::modelWithJSON(
      {{"gid", 1}, {"lat", 52.5}, {"lon", 13.4}, {"background", "b.png"}, {"role", -1}, {"dealStatus", 2}, {"admin", true}});
  EXPECT_DOUBLE_EQ(full->latitude(), 52.5);
  EXPECT_DOUBLE_EQ(full->longitude(), 13.4);
  EXPECT_EQ(full->backgroundUrl(), "b.png");
  EXPECT_EQ(full->role(), VanyxHomeRoleCustom);
  EXPECT_EQ(full->dealStatus(), 2u);
  EXPECT_TRUE(full->admin());
  // The JSON form maps back to an equal record.
  EXPECT_TRUE(VanyxSmartHomeModel::modelWithJSON(full->modelToJSONObject())->isEqual(*full));
  auto room = VanyxSmartRoomModel::modelWithJSON({{"id", 12}, {"name", "Kitchen"}, {"displayOrder", 3}});
  EXPECT_EQ(room->roomId(), 12);
  EXPECT_EQ(room->displayOrder(), 3);
}

class PatchTest : public hometest::HomeCacheTestBase {};

struct RecordingPatcher : VanyxSmartDeviceModelPatcher {
  std::vector<std::string> seen;
  bool patchesDeviceMaps() const override { return renames; }
  Value patchDeviceModelMapList(Value devices, uint64_t) override {
    for (auto& d : devices) d["name"] = "patched";
    return devices;
  }
  void patchDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model, uint64_t type) override {
    seen.push_back(model->devId() + "/" + std::to_string(type));
  }
  bool renames = false;
};

TEST_F(PatchTest, JoinsDevicesToProductsAndLetsPatchersAdjust) {
  const Value products = {{{"id", "p1"}, {"productVer", "1.0"}, {"name", "product"}, {"category", "kg"}},
                          {{"id", "p2"}, {"productVer", "2.0"}}};
  const Value devices = {{{"devId", "a"}, {"productId", "p1"}, {"productVer", "1.0"}, {"name", "lamp"}},
                         {{"devId", "b"}, {"productId", "p2"}, {"productVer", "1.0"}},
                         {{"devId", "c"}, {"productId", "missing"}}};
  auto strict = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(devices, products, 0, true);
  EXPECT_EQ(hometest::ids(strict), (std::vector<std::string>{"a"}));
  EXPECT_EQ(strict[0]->name(), "lamp");  // the device's value wins over the product's
  EXPECT_EQ(strict[0]->category(), "kg");
  auto loose = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(
      devices, products, 1, false, [](const Value&, const Value&, Value& merged) { merged["parentId"] = "gw"; });
  EXPECT_EQ(hometest::ids(loose), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loose[1]->parentId(), "gw");

  auto patcher = std::make_shared<RecordingPatcher>();
  VanyxSmartDeviceModelPatch::shareInstance().addPatcher(patcher);
  auto seen = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(devices, products, 1, false);
  EXPECT_EQ(patcher->seen, (std::vector<std::string>{"a/1", "b/1"}));
  EXPECT_EQ(seen[0]->name(), "lamp");  // a patcher without the list operations leaves the dictionaries alone
  patcher->renames = true;
  EXPECT_EQ(VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(devices, products, 0, true)[0]->name(), "patched");
  VanyxSmartDeviceModelPatch::shareInstance().removePatcher(patcher);
}

TEST_F(PatchTest, UtilityNoticesCarryTheirIdsAndSkipEmptyOnes) {
  hometest::NoteRecorder notes({"kNotificationGroupUpdate", "KNotificationCreateGroup", "kNotificationGroupRemoved",
                                "kNotificationGatewayListAdded", "kNotificationGatewayRemoved"});
  VanyxHomeUtils::groupAdded("");
  VanyxHomeUtils::gatewayAdded("");
  VanyxHomeUtils::groupAdded("g1");
  VanyxHomeUtils::groupUpdate("g1", true);
  VanyxHomeUtils::groupRemoved("g1", "5");
  VanyxHomeUtils::gatewayRemoved("d1", "");
  settle();
  EXPECT_EQ(notes.take(), (std::vector<std::string>{
                              R"(KNotificationCreateGroup {"groupId":"g1"})",
                              R"(kNotificationGroupUpdate {"groupId":"g1","panelChanged":1})",
                              R"(kNotificationGroupRemoved {"groupId":"g1","homeId":"5"})",
                              R"(kNotificationGatewayRemoved {"gwId":"d1","homeId":""})",
                          }));
  // Missing managers: nothing happens; a registered one is reached by class name.
  VanyxHomeUtils::disconnectMesh();
  std::vector<std::string> calls;
  VanyxHomeUtils::registerClassAction("VanyxBLEMeshManager", "stopActiveDevice", [&](const std::string&) { calls.push_back("stop"); });
  VanyxHomeUtils::registerClassAction("VanyxSmartBLEManager", "disconnectBLEWithUUID:success:failure:",
                                      [&](const std::string& uuid) { calls.push_back("ble " + uuid); });
  VanyxHomeUtils::disconnectMesh();
  VanyxHomeUtils::disconncetBLEWithUUID("");
  VanyxHomeUtils::disconncetBLEWithUUID("u1");
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "ble u1"}));
  VanyxHomeUtils::registerClassAction("VanyxBLEMeshManager", "stopActiveDevice", nullptr);
  VanyxHomeUtils::registerClassAction("VanyxSmartBLEManager", "disconnectBLEWithUUID:success:failure:", nullptr);
}

TEST_F(PatchTest, DeviceHomePredicatesReadCapabilityAndMeta) {
  struct Case {
    Value json;
    bool gateway, bluetooth, associate, local;
  } cases[] = {
      {{{"devId", "a"}, {"capability", 1 << 10}}, false, true, true, false},
      {{{"devId", "b"}, {"capability", 1 << 21}, {"meta", {{"ext_module_in", "1"}}}}, false, true, true, false},
      {{{"devId", "c"}, {"meta", {{"ext_module_in", 2}, {"isSupportDirectlyDevice", true}}}}, false, false, false, true},
  };
  for (const auto& c : cases) {
    auto m = VanyxSmartDeviceModel::modelWithJSON(c.json);
    EXPECT_EQ(vanyxsdk_isGateway(*m), c.gateway) << c.json.dump();
    EXPECT_EQ(vanyxsdk_ishasBluetoothCapability(*m), c.bluetooth) << c.json.dump();
    EXPECT_EQ(vanyxsdk_isAssociateWithBluetooth(*m), c.associate) << c.json.dump();
    EXPECT_EQ(vanyxsdk_isLocalDevice(*m), c.local) << c.json.dump();
  }
  // A Bluetooth gateway counts only with an active extension module.
  auto gw = VanyxSmartDeviceModel::modelWithJSON({{"devId", "g"}, {"capability", 1 << 10}});
  gw->setDeviceType(4);
  EXPECT_FALSE(vanyxsdk_isAssociateWithBluetooth(*gw));
  gw->setMeta({{"ext_module_in", 1}});
  EXPECT_TRUE(vanyxsdk_isAssociateWithBluetooth(*gw));
  EXPECT_EQ(vanyxsdk_deviceModelWithDeviceID(""), nullptr);
  // The same record keeps one home service.
  EXPECT_EQ(vanyxsdk_homeServiceOfDevice(gw), vanyxsdk_homeServiceOfDevice(gw));
}

TEST_F(PatchTest, BluetoothPermissionHookAnswersYesWithoutAnAction) {
  auto& config = VanyxDeviceKitConfig::sharedInstance();
  int successes = 0;
  config.requestBLEPermissionWithSource("VanyxHomeService", [&] { ++successes; }, nullptr);
  EXPECT_EQ(successes, 1);  // before the call returned
  std::string asked;
  config.setRequestBLEPermissionAction([&](const std::string& source, VanyxSuccessHandler, VanyxFailureError) { asked = source; });
  config.requestBLEPermissionWithSource("VanyxHomeService", [&] { ++successes; }, nullptr);
  EXPECT_EQ(asked, "VanyxHomeService");
  EXPECT_EQ(successes, 1);  // the app never answered
}

}  // namespace
}  // namespace vanyx
