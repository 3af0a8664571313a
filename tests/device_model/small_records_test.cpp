// The plain records: firmware-update capability bits, the mesh record's key quirks, schema records and the
// extension-module records.
#include <gtest/gtest.h>

#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_module_model.h"
#include "device_model/records/device_ota_model.h"
#include "device_model/records/exten_module_model.h"
#include "device_model/records/schema_model.h"
#include "device_model/records/stand_schema_model.h"

namespace vanyx {
namespace {

TEST(DeviceOTAModel, CapabilityBitsFromHexText) {
  struct Case {
    std::string capability;
    std::vector<int64_t> set;
    std::vector<int64_t> clear;
    uint64_t connectivity;
  } cases[] = {
      {"0400", {10}, {11, 12, 0}, 2},
      {"", {}, {0, 10, 63}, 2},
      {"0800", {11, 75}, {12}, 1},  // 75 is bit 11 again (index modulo 64)
      {"1800", {11, 12}, {}, 0},
      // Read unsigned: bit 31 stays bit 31 and never spreads into bits 32 to 63.
      {"80000000", {31}, {40, 63}, 2},
      // Longer texts keep the positions of their low 32 bits.
      {"100000001", {0}, {32}, 2},
      {"zz", {}, {0}, 2},
  };
  for (const auto& c : cases) {
    VanyxSmartDeviceOTAModel m;
    m.setBluetoothCapability(c.capability);
    for (auto bit : c.set) EXPECT_TRUE(m.deviceCapabilitySupport(bit)) << c.capability << " bit " << bit;
    for (auto bit : c.clear) EXPECT_FALSE(m.bluetoothCapabilityOfIndex(bit)) << c.capability << " bit " << bit;
    EXPECT_EQ(m.blueConnectivitySupport(), c.connectivity) << c.capability;
  }
  EXPECT_EQ(VanyxSmartDeviceOTAModel::numberWithHexString("ff"), "255");
  EXPECT_EQ(VanyxSmartDeviceOTAModel::numberWithHexString("80000000"), "2147483648");
  EXPECT_EQ(VanyxSmartDeviceOTAModel::numberWithHexString(""), std::nullopt);
  EXPECT_TRUE(VanyxSmartDeviceOTAModel::bleCapabilityIsSupport(1, "2"));
  EXPECT_FALSE(VanyxSmartDeviceOTAModel::bleCapabilityIsSupport(1, ""));
}

TEST(DeviceOTAModel, KeysAndGatewaySubDeviceUpdate) {
  auto m = VanyxSmartDeviceOTAModel::modelWithJSON(
      {{"devId", "d1"}, {"otaUpgradeStatus", 1}, {"deviceUpgradeStatus", 2}, {"gw_bt_sub_dev_ota_cap", 10}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->otaUpgradeStatus(), 1u);
  ASSERT_EQ(m->gwBTSubDevOtaCap(), 10u);
  EXPECT_TRUE(m->isGatewaySubDevOTASupported(13));
  EXPECT_TRUE(m->isGatewaySubDevOTASupported(12));
  EXPECT_FALSE(m->isGatewaySubDevOTASupported(1));
  EXPECT_FALSE(m->isGatewaySubDevOTASupported(11));
  EXPECT_EQ(VanyxSmartDeviceOTAModel::modelWithJSON({{"deviceUpgradeStatus", 2}})->otaUpgradeStatus(), 2u);
  EXPECT_FALSE(VanyxSmartDeviceOTAModel().isGatewaySubDevOTASupported(1));
}

TEST(BleMeshModel, KeyMappingQuirks) {
  auto m = VanyxSmartBleMeshModel::modelWithJSON(
      {{"name", "n1"}, {"ownerId", 42}, {"meshKey", "aabb"}, {"appKey", "ccdd"}, {"netKey", "ignored"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name(), "n1");
  EXPECT_EQ(m->netKey(), "n1");
  EXPECT_EQ(m->homeId(), 42);
  EXPECT_EQ(m->appKey(), "aabb");

  auto plain = VanyxSmartBleMeshModel::modelWithJSON({{"appKey", "ccdd"}, {"homeId", 7}, {"ivIndex", -1}});
  EXPECT_EQ(plain->appKey(), "ccdd");
  EXPECT_EQ(plain->homeId(), 0);
  EXPECT_EQ(plain->ivIndex(), -1);
  EXPECT_EQ(VanyxSmartBleMeshModel::modelWithJSON(Value::object())->appKey(), "");

  auto restored = VanyxSmartBleMeshModel::fromJson(m->toJson());
  EXPECT_EQ(*restored, *m);
}

TEST(DeviceModuleModel, BuildsEachModuleKind) {
  auto m = VanyxSmartDeviceModuleModel::modelWithJSON(
      {{"wifi", {{"isOnline", true}, {"bv", 5.5}, {"pv", "2.2"}, {"cadv", "1.0"}, {"upgradeStatus", 2}}},
       {"nbIot", {{"upgradeStatus", -1}}},
       {"zigbee", {{"verSw", "1.2.3"}, {"bv", "ignored"}}},
       {"mcu", "not a record"}});
  ASSERT_TRUE(m && m->wifi() && m->nbIot() && m->zigbee());
  EXPECT_TRUE(m->wifi()->isOnline());
  EXPECT_EQ(m->wifi()->bv(), "5.5");
  EXPECT_EQ(m->wifi()->upgradeStatus(), 2u);
  EXPECT_EQ(m->nbIot()->upgradeStatus(), -1);
  EXPECT_EQ(m->zigbee()->verSw(), "1.2.3");
  EXPECT_FALSE(m->mcu());
  EXPECT_FALSE(m->modelToJSONObject()["zigbee"].contains("bv"));
}

TEST(SchemaModel, DpIdKeysAndProperty) {
  auto list = vanyxSchemaModelsFromJSON(Value::parse(R"([
    {"id": 1, "dpId": 7, "code": "switch_led", "mode": "rw", "type": "obj",
     "property": {"type": "enum", "range": ["white", 2, "colour"], "min": "0", "max": 1000, "scale": 1}},
    {"dpId": 7, "type": "raw"},
    "junk"])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->dpId(), "1");
  EXPECT_EQ((*list)[1]->dpId(), "7");
  const auto& p = (*list)[0]->property();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->range(), (std::vector<std::string>{"white", "colour"}));
  EXPECT_DOUBLE_EQ(p->max(), 1000);
  EXPECT_EQ(p->scale(), 1);
  EXPECT_FALSE(vanyxSchemaModelsFromJSON(Value::object()));
}

TEST(StandSchemaModel, CompatibleWhenAnyRuleListIsNonEmpty) {
  EXPECT_FALSE(VanyxSmartStandSchemaModel::modelWithJSON({{"statusSchemaList", Value::array()}})->isProductCompatibled());
  auto status = VanyxSmartStandSchemaModel::modelWithJSONOrText(
      R"({"category":"dj","statusSchemaList":[{"dpCode":"switch_led","relationDpIdMaps":{"work_mode":"2"}}]})");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->isProductCompatibled());
  EXPECT_EQ(status->statusSchemaList()[0]->relationDpIdMaps()["work_mode"], "2");
  EXPECT_TRUE(VanyxSmartStandSchemaModel::modelWithJSON({{"functionSchemaList", {{{"standardCode", "temp_value"}}}}})
                  ->isProductCompatibled());
  EXPECT_FALSE(VanyxSmartStandSchemaModel::modelWithJSONOrText("{not json"));
}

TEST(ExtenModule, CommunicatePriorityPairs) {
  struct Case {
    std::string hex, separated;
  } cases[] = {{"0102", "1|2"}, {"0a10", "a|10"}, {"0300", "3|"}, {"015", "1"}, {"1", ""}, {"", ""}};
  for (const auto& c : cases) {
    VanyxSmartExtenModule m;
    m.setCommunicatePriority(c.hex);
    EXPECT_EQ(m.communicatePriority(), c.separated) << c.hex;
  }
  EXPECT_EQ(VanyxSmartExtenModule::popPrefixZero("0a0"), "a");
  EXPECT_EQ(VanyxSmartExtenModule::popPrefixZero("10"), "10");
}

TEST(ExtenModule, NbParametersAndReport) {
  VanyxSmartExtenModule m;
  m.setNbJsonStr(R"({"i":"860000000000001","h":"60","apn":"iot"})");
  ASSERT_TRUE(m.content());
  EXPECT_EQ(m.content()->imei(), "860000000000001");
  EXPECT_EQ(m.content()->hbt(), "60");
  m.setNbJsonStr("[1]");
  EXPECT_FALSE(m.content());
  EXPECT_EQ(m.nbJsonStr(), "[1]");

  VanyxSmartExtenModuleReport report;
  report.setDevId("d1");
  EXPECT_EQ(report.JSONParams(),
            Value({{"devId", "d1"}, {"secKey", ""}, {"localKey", ""}, {"env", ""}, {"region", ""}}));
  report.setLocalKey("0123456789abcdef");
  auto text = report.description();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(text->find("\n"), std::string::npos);
}

}  // namespace
}  // namespace vanyx
