#include "scene/model/city_model.h"
#include "scene/service/scene_poi_service.h"
#include "scene/scene_test_support.h"
#include "testbed/cloud/world_scenes.h"

namespace vanyx {
namespace {

class ScenePOIServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    world.addCity("CN", Value{{"cityId", 1001}, {"city", "Hangzhou"}, {"cityNameFromMap", "Hangzhou Shi"},
                              {"tempLatitude", 30.27415}, {"tempLongitude", 120.15507}, {"area", "Xihu"},
                              {"pinyin", "hangzhou"}, {"province", "Zhejiang"}});
    world.addCity("CN", Value{{"cityId", 1002}, {"city", "Shanghai"}, {"tempLatitude", 31.2304}, {"tempLongitude", 121.4737}});
    world.addCity("DE", Value{{"cityId", 2001}, {"city", "Berlin"}, {"tempLatitude", 52.52}, {"tempLongitude", 13.405}});
  }
  void TearDown() override { testbed::waitUntil([&] { return service.inFlightCount() == 0; }); }

  // Calls getCityInfo and answers the posted data.
  Value postedPosition(const Value& latitude, const Value& longitude) {
    fixture.cloud().clearCalls();
    SceneOutcomeProbe probe;
    service.getCityInfo(latitude, longitude, probe.success(), probe.failure());
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    auto calls = fixture.cloud().callsTo(std::string(kVanyxApiCityInfoPosition));
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return Value();
    EXPECT_TRUE(calls[0].signatureValid);
    EXPECT_EQ(calls[0].version, "1.0");
    return calls[0].postData;
  }

  testbed::SdkFixture fixture;
  testbed::WorldScenes world{fixture.cloud()};
  VanyxSmartScenePOIService service;
};

TEST_F(ScenePOIServiceTest, PositionTextsAreSentWithFourDecimals) {
  struct Case {
    Value latitude, longitude;
    const char *lat, *lon;
  } cases[] = {
      {30.27415, 120.15507, "30.2742", "120.1551"},
      {"31.2304", 121.4737, "31.2304", "121.4737"},
      {-0.00001, 0, "-0.0000", "0.0000"},  // only an exact zero loses its sign
      {-0.0, "-0", "0.0000", "0.0000"},
      {"north", Value(), "0.0000", "0.0000"},
      {"52.52 N", true, "52.5200", "1.0000"},
  };
  for (const auto& c : cases) {
    Value posted = postedPosition(c.latitude, c.longitude);
    EXPECT_EQ(posted, (Value{{"lat", c.lat}, {"lon", c.lon}})) << c.latitude.dump();
  }
}

TEST_F(ScenePOIServiceTest, AnswersBecomeCityRecords) {
  SceneOutcomeProbe position;
  service.getCityInfo(30.27415, 120.15507, position.success(), position.failure());
  ASSERT_TRUE(position.wait());
  ASSERT_TRUE(position.state->result);
  auto city = VanyxSmartCityModel::modelWithJSON(*position.state->result);
  ASSERT_TRUE(city);
  EXPECT_EQ(city->cityId(), 1001);
  EXPECT_EQ(city->city(), "Hangzhou");
  EXPECT_EQ(city->cityNameFromMap(), "Hangzhou Shi");
  EXPECT_DOUBLE_EQ(city->tempLatitude(), 30.27415);
  EXPECT_DOUBLE_EQ(city->tempLongitude(), 120.15507);
  EXPECT_EQ(city->area(), "Xihu");
  EXPECT_EQ(city->pinyin(), "hangzhou");
  EXPECT_EQ(city->province(), "Zhejiang");

  SceneOutcomeProbe list;
  service.getCityList("CN", list.success(), list.failure());
  ASSERT_TRUE(list.wait());
  EXPECT_EQ(list.calls(), 1);
  ASSERT_TRUE(list.state->result && list.state->result->is_array());
  ASSERT_EQ(list.state->result->size(), 2u);
  EXPECT_EQ(VanyxSmartCityModel::modelWithJSON((*list.state->result)[1])->city(), "Shanghai");
  EXPECT_EQ(fixture.cloud().callsTo(std::string(kVanyxApiCityInfoList)).at(0).postData, (Value{{"countryCode", "CN"}}));

  SceneOutcomeProbe byId;
  service.getCityInfoByCityId("2001", byId.success(), byId.failure());
  ASSERT_TRUE(byId.wait());
  EXPECT_EQ(VanyxSmartCityModel::modelWithJSON(*byId.state->result)->city(), "Berlin");
  EXPECT_EQ(fixture.cloud().callsTo(std::string(kVanyxApiCityInfoId)).at(0).postData, (Value{{"cityId", "2001"}}));
}

TEST_F(ScenePOIServiceTest, FailuresPassThroughAndSuccessMayBeAbsent) {
  SceneOutcomeProbe unknown;
  service.getCityInfoByCityId("9999", unknown.success(), unknown.failure());
  ASSERT_TRUE(unknown.wait());
  EXPECT_EQ(unknown.calls(), 1);
  ASSERT_TRUE(unknown.state->error);
  EXPECT_FALSE(unknown.state->result);

  world.failApi(std::string(kVanyxApiCityInfoList));
  SceneOutcomeProbe busy;
  service.getCityList("CN", busy.success(), busy.failure());
  ASSERT_TRUE(busy.wait());
  ASSERT_TRUE(busy.state->error);

  // Without a success callback the call still goes out and nothing else is called.
  SceneOutcomeProbe failure;
  service.getCityInfo(1, 2, nullptr, failure.failure());
  EXPECT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount(std::string(kVanyxApiCityInfoPosition)) == 1; }));
  testbed::waitUntil([&] { return service.inFlightCount() == 0; });
  testbed::drainMainQueue();
  EXPECT_EQ(failure.calls(), 0);
}

}  // namespace
}  // namespace vanyx
