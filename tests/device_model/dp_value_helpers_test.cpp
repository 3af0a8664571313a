#include <gtest/gtest.h>

#include "device_model/cache/group_model.h"
#include "device_model/dp/smart_dp_parser.h"
#include "device_model/dp/smart_light_dp.h"
#include "device_model/records/device_model.h"

namespace vanyx {
namespace {

std::shared_ptr<const VanyxSmartSchemaModel> dp(const char* id, const char* code, const char* mode, Value property) {
  return VanyxSmartSchemaModel::modelWithJSON(
      Value{{"id", id}, {"code", code}, {"mode", mode}, {"type", "obj"}, {"property", std::move(property)}});
}

std::shared_ptr<VanyxSmartDeviceModel> sampleDevice() {
  auto d = std::make_shared<VanyxSmartDeviceModel>();
  d->setDevId("d");
  d->setSchemaArray({
      dp("1", "Switch_Led", "rw", {{"type", "bool"}}),
      dp("2", "temp", "ro", {{"type", "value"}, {"min", 10}, {"max", 1000}, {"scale", 2}, {"unit", "C"}}),
      dp("3", "bright", "rw", {{"type", "value"}, {"min", 10}, {"max", 1000}, {"scale", 0}, {"unit", "lm"}}),
      dp("4", "mode", "rw", {{"type", "enum"}, {"range", {"white", "colour"}}}),
      dp("5", "colour_data", "rw", {{"type", "string"}, {"maxlen", 14}}),
      dp("6", "flat", "rw", {{"type", "value"}, {"min", 5}, {"max", 5}}),
  });
  d->setDps(Value{{"1", true}, {"2", 215}, {"3", 21}, {"4", "white"}, {"5", "016803e8000a"}});
  d->setDpName(Value{{"4", "My mode"}});
  d->setDisplayMsgs(Value{{"dp_switch_led_on", "On"}, {"quickop_dp_bright_unit", "qlm"}, {"dp_mode_white", "White"}});
  d->setSchemaExt(R"([{"id":3,"inputType":""},{"id":6,"inputType":"percent"}])");
  d->setSwitchDps(Value{1});
  d->setDisplayDps(Value{2, 3, 42});
  d->setQuickOpDps(Value{1});
  d->setStandSchemaModel(VanyxSmartStandSchemaModel::modelWithJSON(Value{
      {"functionSchemaList",
       {{{"standardCode", "colour_data_v2"}, {"relationDpIdMaps", {{"colour", 5}, {"work_mode", 4}}}},
        {{"standardCode", "switch_led"}, {"relationDpIdMaps", {{"switch", 1}}}},
        {{"standardCode", "colour_data_v2"}}}}}));
  return d;
}

TEST(DpValueHelpers, TitlesUnitsAndDisplayTexts) {
  auto parser = VanyxSmartDpParser::createWithTargetInfo(sampleDevice());
  auto byId = [&](int id, bool quick = false) { return parser->smartDpWithDpId(id, quick); };
  EXPECT_EQ(byId(1)->smartDpType(), 0);
  EXPECT_EQ(byId(1)->valueStatus(), "On");
  EXPECT_EQ(byId(1)->titleStatus(), "dp_switch_led") << "no name and no text: the lower-case key itself";
  EXPECT_EQ(byId(1, true)->titleStatus(), "quickop_dp_switch_led");
  EXPECT_EQ(byId(4)->titleStatus(), "My mode");
  EXPECT_EQ(byId(4)->valueStatus(), "White");
  EXPECT_EQ(byId(2)->valueStatus(), "2.15C") << "scaled values carry the unit without a space";
  EXPECT_EQ(byId(3)->valueStatus(), "21 qlm") << "the other kind's unit text before the schema unit";
  EXPECT_EQ(byId(3, true)->unit(), "qlm");
  EXPECT_EQ(byId(2)->unit(), "C");
  EXPECT_EQ(byId(5)->smartDpType(), 3);
  EXPECT_EQ(byId(5)->valueStatus(), "016803e8000a");
  EXPECT_EQ(byId(6)->valueStatusWithDpValue(5), "100%") << "min == max does not divide by zero";
  EXPECT_EQ(byId(6)->valueStatusWithDpValue(4), "0%");
  EXPECT_EQ(byId(1)->publishCommands(false), (Value{{"1", false}}));
  EXPECT_FALSE(byId(42));

  EXPECT_EQ(parser->allDp().size(), 6u);
  EXPECT_EQ(parser->displayDp().size(), 2u);
  EXPECT_EQ(parser->operableDp().size(), 1u);
  EXPECT_TRUE(parser->operableDp()[0]->quickOp());
  EXPECT_EQ(parser->standardDpCodes(), (std::vector<std::string>{"colour_data_v2", "switch_led"}));
}

TEST(DpValueHelpers, PercentDisplays) {
  auto d = sampleDevice();
  d->setSchemaExt(R"([{"id":3,"inputType":"percent"}])");
  auto percent = VanyxSmartDpParser::smartDpWithTargetInfo(d, 3, false);
  EXPECT_EQ(percent->valueStatusWithDpValue(1000), "100%");
  d->setSchemaExt(R"([{"id":3,"inputType":"percent1"}])");
  auto percent1 = VanyxSmartDpParser::smartDpWithTargetInfo(d, 3, false);
  EXPECT_EQ(percent1->valueStatusWithDpValue(10), "1%");
}

TEST(DpValueHelpers, SwitchControl) {
  auto d = sampleDevice();
  auto parser = VanyxSmartDpParser::createWithTargetInfo(d);
  ASSERT_TRUE(parser->switchDp());
  EXPECT_FALSE(parser->switchDp()->writeOnlySwitch()) << "switch 1 is rw";
  EXPECT_TRUE(parser->switchDp()->switchStatus());
  EXPECT_EQ(parser->switchDp()->publishSwitchCommands(false), (Value{{"1", false}}));

  d->setSchemaArray({dp("1", "s1", "wr", {{"type", "bool"}}), dp("2", "s2", "wr", {{"type", "bool"}})});
  d->setSwitchDps(Value{1, 2, 9});
  EXPECT_TRUE(VanyxSmartSwitchDp(VanyxSmartDpDataSource::createWithTargetInfo(d)).writeOnlySwitch());
  d->setSwitchDps(Value::array());
  EXPECT_FALSE(VanyxSmartDpParser::createWithTargetInfo(d)->switchDp());
}

TEST(DpValueHelpers, LightColourTexts) {
  auto d = sampleDevice();
  auto light = std::dynamic_pointer_cast<VanyxSmartLightDp>(VanyxSmartDpParser::smartDpWithTargetInfo(d, 5, false));
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->v2Type());
  EXPECT_EQ(light->hsvStringWithHSVList({361, 1001, 5}), "016803e8000a");
  EXPECT_EQ(light->hsvListFromHSVString("000000000000"), (std::vector<uint32_t>{0, 0, 10}));
  EXPECT_EQ(light->currentLightHue(), 360u);
  EXPECT_FALSE(light->publishCommandsWithLightHue(360, 1000, 10)) << "equal to the current colour";
  EXPECT_EQ(light->publishCommandsWithLightHue(120, 500, 500), (Value{{"5", "007801f401f4"}, {"4", "colour"}}));
  EXPECT_EQ(light->lightHueDsecLocalizedKey(0), "vanyx_dp_control_color_red");
  EXPECT_EQ(light->lightHueDsecLocalizedKey(20), "vanyx_dp_control_color_orange");
  EXPECT_EQ(light->lightHueDsecLocalizedKey(360), "vanyx_dp_control_color_purple_red");

  // Version 1: a light without a colour rule; 14-digit texts carry the hue at digits 7 to 10.
  d->setStandSchemaModel(nullptr);
  auto v1 = std::dynamic_pointer_cast<VanyxSmartLightDp>(VanyxSmartDpParser::smartDpWithTargetInfo(d, 5, false));
  ASSERT_TRUE(v1);
  EXPECT_FALSE(v1->v2Type());
  EXPECT_EQ(v1->hsvListFromHSVString("ff000000b4ff80"), (std::vector<uint32_t>{180, 255, 128}));
  EXPECT_EQ(v1->hsvListFromHSVString("0078006400c8"), (std::vector<uint32_t>{120, 100, 200})) << "12 digits: v2 layout";
  EXPECT_EQ(v1->hsvStringWithHSVList({0, 255, 255}), "ff00000000ffff");
  EXPECT_FALSE(v1->publishCommandsWithLightHue(10, 10, 100)) << "no work-mode DP";
}

TEST(DpValueHelpers, GroupsAndEmptyTargets) {
  auto empty = VanyxSmartDpDataSource::createWithTargetInfo(std::shared_ptr<VanyxSmartDeviceModel>());
  EXPECT_TRUE(empty->dps().is_null());
  EXPECT_TRUE(empty->schemaArray().empty());
  EXPECT_FALSE(empty->switchDpsValue());
  EXPECT_TRUE(VanyxSmartDpParser(empty).allDp().empty());

  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setDps(Value{{"1", false}});
  auto source = VanyxSmartDpDataSource::createWithTargetInfo(group);
  EXPECT_TRUE(source->isGroup());
  auto built = source->deviceModel();
  ASSERT_TRUE(built);
  EXPECT_EQ(built, source->deviceModel()) << "built once";
  built->setSwitchDps(Value{1});
  EXPECT_FALSE(source->switchDpsValue());
  group->setDps(Value{{"1", true}});
  EXPECT_TRUE(source->switchDpsValue()) << "the group's current DPs are copied in first";
}

}  // namespace
}  // namespace vanyx
