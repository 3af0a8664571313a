// The scene records against devices in the core cache: display kinds from the schema extension, the effects
// of setting a device id, and the countdown texts from the host app's string table.
#include <fstream>

#include "device_model/dp/smart_dp.h"
#include "foundation/localization.h"
#include "foundation/sdk_paths.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_dp_processor.h"
#include "scene/scene_test_support.h"

namespace vanyx {
namespace {

// Two fixtures feed the scene records with outside data: one caches a device under a chosen id and
// reads back the kind, row and value the records take from it, the other writes a string table and
// reads back countdown texts. The kind decides how a raw value becomes a row or a text, and it is
// 1 when no extension entry decides. A device must be cached before a record gets its id, and a
// table written before a text is asked for.
class SceneDeviceCacheTest : public SceneCacheTest {
 protected:
  static void cacheDeviceWithExtension(const std::string& devId, const std::string& schemaExt) {
    cacheDevice(Value{{"devId", devId},
                      {"name", "lamp"},
                      {"schemaExt", schemaExt},
                      {"schema", R"([{"id":5,"code":"bright","mode":"rw","type":"obj",)"
                                 R"("property":{"type":"value","min":0,"max":1000,"step":1,"scale":0}}])"}});
  }
};

// Entries match on the DP id, as a number or numeric text, and the search goes on past entries
// that decide nothing: in the list of slider, 7 and percent1 the third entry gives 4. Text that
// does not parse or is not a list falls back to 1.
TEST_F(SceneDeviceCacheTest, DisplayKindFromTheSchemaExtension) {
  struct Case {
    const char* name;
    const char* schemaExt;
    uint64_t kind;
  } cases[] = {
      {"percent", R"([{"id":5,"inputType":"percent"}])", 2},
      {"percent1", R"([{"id":5,"inputType":"percent1"}])", 4},
      {"countdown", R"([{"id":5,"inputType":"countdown"}])", 8},
      {"countdown1", R"([{"id":5,"inputType":"countdown1"}])", 64},
      {"id as numeric text", R"([{"id":"5","inputType":"countdown1"}])", 64},
      {"non-deciding entry first", R"([{"id":5,"inputType":"slider"},7,{"id":5,"inputType":"percent1"}])", 4},
      {"another DP", R"([{"id":6,"inputType":"percent"}])", 1},
      {"no input type", R"([{"id":5}])", 1},
      {"unparsable", R"([{"id":5,"inputType":"percent")", 1},
      {"not a list", R"({"id":5,"inputType":"percent"})", 1},
      {"empty", "", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a device id of its own, so it cannot read the extension cached by the one
    // before.
    std::string devId = "dev-ext-" + std::to_string(++n);
    cacheDeviceWithExtension(devId, c.schemaExt);
    EXPECT_EQ(VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID(devId, 5), c.kind) << c.name;
  }
  EXPECT_EQ(VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID("unknown-device", 5), 1u);
  EXPECT_EQ(VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID("", 5), 1u);
}

TEST_F(SceneDeviceCacheTest, SettingTheDeviceIdTakesKindAndParsedDp) {
  cacheDeviceWithExtension("dev-p", R"([{"id":5,"inputType":"percent"}])");
  auto condition = VanyxSmartSceneDPModel::modelWithJSON(
      Value{{"entityType", 1}, {"entitySubId", "5"}, {"dpModel", {{"id", 5}, {"property", {{"type", "value"}, {"max", 1000}}}}}});
  ASSERT_TRUE(condition);
  EXPECT_EQ(condition->displayType(), 1u);
  // The record was decoded without a device and stood at 1; setting the id looks DP 5 up in the
  // cache.
  condition->setDevId("dev-p");
  EXPECT_EQ(condition->displayType(), 2u);
  ASSERT_TRUE(condition->smartDp());
  EXPECT_EQ(condition->smartDp()->dpId(), 5);
  EXPECT_FALSE(condition->isMatterColorTempDp());

  // Restoring through the device: a percent DP's row is its current percent row.
  condition->modelWithEntityId("dev-p", true, Value::array({Value::array({"$dp5", "==", 500})}), Value());
  // 500 of 1000 is 50%, and for kind 2 the row number equals the percent.
  EXPECT_EQ(condition->selectedRow(), 50);
  EXPECT_EQ(condition->selectedValueDisplayStr(), "50%");
  EXPECT_EQ(condition->percentDp(), (Value{{"5", "50%"}}));
  EXPECT_EQ(condition->customUnitKey(), "percent");

  // The action record takes its kind while decoding, since the JSON already carries entityId.
  auto action = VanyxSmartSceneCoreActionDpModel::modelWithJSON(
      Value{{"entityId", "dev-p"}, {"entitySubId", "5"}, {"dpProperty", {{"type", "value"}, {"max", 1000}}}});
  ASSERT_TRUE(action);
  EXPECT_EQ(action->displayType(), 2u);
  action->modelWithEntityId("dev-p", Value{{"5", 250}});
  EXPECT_EQ(action->selectedRow(), 25);
  EXPECT_EQ(action->selectedValue(), 250);

  // An id that is not cached clears what the former device gave, so no stale kind or DP stays
  // behind.
  condition->setDevId("unknown-device");
  EXPECT_EQ(condition->displayType(), 1u);
  EXPECT_FALSE(condition->smartDp());
}

class SceneCountdownTextTest : public SceneCacheTest {
 protected:
  void SetUp() override {
    SceneCacheTest::SetUp();
    // Has to match the en.lproj folder that writeHostStrings fills.
    vanyxsdk_setPreferredLanguage("en");
  }
  void TearDown() override {
    vanyxsdk_setPreferredLanguage("");
    SceneCacheTest::TearDown();
  }
  void writeHostStrings(const Value& table) {
    auto dir = fixture.hostResourceDir() / "en.lproj";
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of this statement, so the whole table is written before
    // the reload below.
    std::ofstream(dir / "Localizable.json") << table.dump();
    // Setting the directory again makes the string tables reload.
    VanyxSDKPaths::setHostResourceDirectory(fixture.hostResourceDir());
  }
  static std::string display(int64_t seconds, uint64_t kind) {
    auto dp = VanyxSmartSceneDPModel::modelWithJSON(Value{{"dpModel", {{"id", 1}, {"property", {{"type", "value"}}}}}});
    // Set after decoding, because decoding puts the kind back to 1.
    dp->setDisplayType(kind);
    dp->setPropertySelectedValue(seconds);
    return dp->selectedValueDisplayStr();
  }
};

// 3725 is 1 * 3600 + 2 * 60 + 5. Zero units are left out and kind 64 also drops the seconds; if
// nothing remains, the text is "0 s", as for 59 under kind 64. The spaces come from the table,
// hence the trailing one in "1 min ".
TEST_F(SceneCountdownTextTest, HoursMinutesAndSecondsInTheAppsTexts) {
  writeHostStrings(Value{{"vanyx_countdown_hour", " h "}, {"vanyx_countdown_minute", " min "}, {"vanyx_countdown_second", " s"}});
  struct Case {
    int64_t seconds;
    uint64_t kind;
    const char* text;
  } cases[] = {
      {3725, 8, "1 h 2 min 5 s"}, {3725, 64, "1 h 2 min "}, {0, 8, "0 s"},     {0, 64, "0 s"},
      {59, 64, "0 s"},            {60, 8, "1 min "},        {7200, 8, "2 h "}, {45, 8, "45 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.seconds, c.kind), c.text) << c.seconds << " kind " << c.kind;
}

TEST_F(SceneCountdownTextTest, MissingTextsAreEmpty) {
  writeHostStrings(Value{{"unrelated", "x"}});
  // The numbers 1, 2 and 5 remain, joined without a gap.
  EXPECT_EQ(display(3725, 8), "125");
  EXPECT_EQ(display(0, 8), "0");
}

}  // namespace
}  // namespace vanyx
