#include <gtest/gtest.h>

#include "scene/model/scene_color_helper.h"
#include "scene/model/scene_core_feature_model.h"

namespace vanyx {
namespace {

struct FourteenDigitVector {
  double h, s, v;
  int64_t brightMin, brightMax;
  const char* lightColor;
};
struct WhiteLightVector {
  int64_t tempSelected, tempMin, tempMax, brightSelected, brightMin, brightMax;
  const char* rgbColor;
};
#include "scene/data/light_color_vectors.inc"

Value featureActionDp(const std::string& valueType, bool editable = true, Value property = Value::object()) {
  return Value{{"valueType", valueType}, {"editable", editable}, {"entitySubId", "24"}, {"dpProperty", property}};
}

std::shared_ptr<VanyxSmartSceneCoreFeatureModel> feature(const std::string& code, Value dataPoints) {
  auto f = VanyxSmartSceneCoreFeatureModel::modelWithJSON(
      Value{{"id", "f1"}, {"functionCode", code}, {"functionType", 1}, {"dataPoints", dataPoints}});
  EXPECT_TRUE(f);
  return f;
}

TEST(SceneFeature, ColourCommandByTheFirstEditableDpsKind) {
  struct Case {
    const char* valueType;
    double h, s, v;
    const char* lightColor;
  } cases[] = {
      {"color2", 0.5, 0.5, 0, "00b401f4000a"},  // V 0 is sent as 10
      {"color2", 1, 1, 1, "016803e803e8"},
      {"beaconColor", 1.0 / 3, 1, 0.5, "00786432"},
      {"beaconColor", 0, 0, 0.004, "00000001"},  // brightness 0 is sent as 1
      {"matterColor", 0.5, 1, 1, "7ffe"},
      {"color1", 0, 1, 1, "ff00000000ffff"},
      {"bright", 0, 1, 1, "ff00000000ffff"},
  };
  for (const auto& c : cases) {
    auto f = feature("color_light", Value::array({featureActionDp("other", false), featureActionDp(c.valueType)}));
    f->setH(c.h, c.s, c.v);
    EXPECT_EQ(f->lightColor(), c.lightColor) << c.valueType;
  }
}

TEST(SceneFeature, FourteenDigitColourWithABrightnessRange) {
  for (const auto& c : kFourteenDigitVectors) {
    auto f = feature("color_light", Value::array({featureActionDp("color1")}));
    f->setBrightModel(VanyxSmartSceneCoreActionDpModel::modelWithJSON(
        featureActionDp("bright", true, Value{{"min", c.brightMin}, {"max", c.brightMax}})));
    f->setH(c.h, c.s, c.v);
    EXPECT_EQ(f->lightColor(), c.lightColor) << c.h << " " << c.s << " " << c.v;
  }
}

TEST(SceneFeature, WhiteLightPreviewColour) {
  for (const auto& c : kWhiteLightVectors) {
    auto f = feature("white_light",
                     Value::array({featureActionDp("light_temp", true,
                                            Value{{"min", c.tempMin}, {"max", c.tempMax}, {"selectedValue", c.tempSelected}}),
                                   featureActionDp("bright", true,
                                            Value{{"min", c.brightMin}, {"max", c.brightMax},
                                                  {"selectedValue", c.brightSelected}})}));
    EXPECT_EQ(f->rgbColor(), c.rgbColor) << c.tempSelected << " " << c.brightSelected;
  }
  // Without DPs: temperature 307, brightness 0 lifted to 200.
  auto plain = feature("white_light", Value::array());
  auto expected = VanyxSmartSceneColorHelper::hsvColorWithBright(200, 307);
  EXPECT_EQ(plain->rgbColor(), VanyxSmartSceneColorHelper::rgbHexWithRed(static_cast<int64_t>(255 * expected.red),
                                                                         static_cast<int64_t>(255 * expected.green),
                                                                         static_cast<int64_t>(255 * expected.blue)));
}

TEST(SceneFeature, ColouredLightPreviewIsLightened) {
  auto f = feature("color_light", Value::array({featureActionDp("color2")}));
  f->setH(0, 1, 0);  // value 0 previews at 0.2
  EXPECT_EQ(f->rgbColor(), "330000");
  f->setH(0, 1, 1);
  EXPECT_EQ(f->rgbColor(), "ff0000");
}

TEST(SceneFeature, ExtraPropertiesByColourKind) {
  auto white = feature("white_light", Value::array({featureActionDp("bright")}));
  white->setH(0.1, 0.456, 0.5);
  EXPECT_EQ(white->extraPropertyForColour(), (Value{{"functionCode", "white_light"}, {"rgba", white->rgbColor()}}));

  auto matter = feature("color_light", Value::array({featureActionDp("matterColor")}));
  matter->setH(0.1, 0.456, 0.5);
  EXPECT_TRUE(matter->isMatterColor());
  EXPECT_EQ(matter->extraPropertyForColour(),
            (Value{{"functionCode", "color_light"}, {"rgba", matter->rgbColor()}, {"saturation", "46%"}}));

  auto beacon = feature("color_light", Value::array({featureActionDp("beaconColor")}));
  beacon->setH(0.1, 0.456, 0.125);
  EXPECT_TRUE(beacon->isBeaconColor());
  EXPECT_EQ(beacon->extraPropertyForColour(), (Value{{"functionCode", "color_light"},
                                                     {"rgba", beacon->rgbColor()},
                                                     {"saturation", "46%"},
                                                     {"brightness", "13%"}}));  // 12.5 rounds away from zero
}

TEST(SceneFeature, OnlyEditableDpsHaveColourKinds) {
  auto f = feature("color_light", Value::array({featureActionDp("matterColor", false), featureActionDp("beaconColor", false),
                                                featureActionDp("bright", false), featureActionDp("light_temp", false)}));
  EXPECT_FALSE(f->getBrightnessDpModel());
  EXPECT_FALSE(f->getTempDpModel());
  EXPECT_FALSE(f->isMatterColor());
  EXPECT_FALSE(f->isBeaconColor());
  EXPECT_FALSE(f->isNormalColor());
  f->setH(0, 1, 1);
  EXPECT_EQ(f->lightColor(), "ff00000000ffff");  // the 14-digit encoding

  auto kinds = feature("white_light", Value::array({featureActionDp("color1"), featureActionDp("light_temp"), featureActionDp("bright")}));
  EXPECT_TRUE(kinds->isNormalColor());
  EXPECT_TRUE(kinds->isGroupFeature());
  EXPECT_EQ(kinds->getTempDpModel(), kinds->dataPoints()[1]);
  EXPECT_EQ(kinds->getBrightnessDpModel(), kinds->dataPoints()[2]);
  EXPECT_FALSE(kinds->isMatterColor());  // not a colour light
}

TEST(SceneFeature, DecodesTheCloudsFeatureRecord) {
  auto f = VanyxSmartSceneCoreFeatureModel::modelWithJSON(Value{
      {"id", "feat-9"}, {"productId", "p1"}, {"functionName", "Colour"}, {"functionCode", "color_light"},
      {"functionType", 1}, {"devId", "dev1"}, {"hsvColor", {0.25, 0.5}},
      {"dataPoints", {featureActionDp("color2"), "not a record"}}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->featureId(), "feat-9");
  EXPECT_EQ(f->dataPoints().size(), 1u);
  EXPECT_DOUBLE_EQ(f->hue(), 0.25);
  EXPECT_DOUBLE_EQ(f->value(), 0.0);  // a missing element reads 0
  EXPECT_EQ(f->lightColor(), "005a01f4000a");
}

}  // namespace
}  // namespace vanyx
