// Home edits, weather and hidden items against the test cloud: what each request carries, what reaches the
// cache, the delegate and the blocks, and what a failure leaves alone.
#include <gtest/gtest.h>

#include "device_model/records/ble_mesh_model.h"
#include "home/api/diy_home_extention.h"
#include "home_cloud_fixture.h"
#include "sdk/smart_sdk.h"

namespace vanyx::hometest {
namespace {

class HomeEditsTest : public HomeCloudTest {
 protected:
  // The handler keeps its own copy of `result`, since it runs after this call has returned, and
  // gives the same reply each time. Registering the same API and version again replaces the reply,
  // which the weather test relies on.
  void answer(const std::string& api, const std::string& version, Value result) {
    fixture.cloud().on(api, version, [result](const testbed::CloudCall&) { return testbed::CloudReply::ok(result); });
  }
};

TEST_F(HomeEditsTest, HomeInfoSendsPresentTextsAndNonZeroPlacesAndTheCacheFollows) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> geoName;
    double lat;
    double lon;
    Value sent;
    double cachedLat;  // the cached record afterwards
    double cachedLon;
  };
  // Coordinates travel as a pair: 0.0, 0.0 counts as none given, so row one sends neither and the
  // cache keeps 52.52, 13.405. In row two one non-zero value is enough, and latitude 0.0 is both
  // sent and stored. The rows edit one home in turn, so the row expecting the fixture's
  // coordinates has to come first.
  const std::vector<Case> cases = {
      {"Home", "Paris", 0.0, 0.0, {{"gid", kCloudHome}, {"name", "Home"}, {"geoName", "Paris"}}, 52.52, 13.405},
      {"Home", std::nullopt, 0.0, 12.5, {{"gid", kCloudHome}, {"name", "Home"}, {"lat", 0.0}, {"lon", 12.5}}, 0.0, 12.5},
      {std::nullopt, "Rome", 41.9, 12.5, {{"gid", kCloudHome}, {"lat", 41.9}, {"lon", 12.5}}, 41.9, 12.5},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->updateHomeInfoWithName(c.name, c.geoName, c.lat, c.lon, ok, fail); }));
    EXPECT_EQ(lastPost("vanyx.m.location.update"), c.sent);
    auto cached = home->homeModel();
    // A missing name is left out of the request but overwrites the cached one with an empty text,
    // as row three shows.
    EXPECT_EQ(cached->name(), c.name.value_or(""));
    EXPECT_EQ(cached->geoName(), c.geoName.value_or("")) << "a missing place name is stored as none";
    EXPECT_EQ(cached->latitude(), c.cachedLat);
    EXPECT_EQ(cached->longitude(), c.cachedLon);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"info"}));
  }
  // The rooms form: rooms unchanged, options as JSON text.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    home->updateHomeInfoWithName("Flat", "Oslo", 0.0, 0.0, Value::array({"Den"}), true, ok, fail);
  }));
  auto calls = fixture.cloud().callsTo("vanyx.m.location.update");
  EXPECT_EQ(calls.back().version, "3.0");
  // `options` is compared as text, so the JSON inside must match character for character; the flag
  // passed as true appears there as overWriteRoom.
  EXPECT_EQ(calls.back().postData,
            (Value{{"gid", kCloudHome}, {"name", "Flat"}, {"geoName", "Oslo"}, {"rooms", {"Den"}}, {"options", R"({"overWriteRoom":true})"}}));
  delegate->take();
  // A fresh build sees the world's record.
  build();
  EXPECT_EQ(home->homeModel()->name(), "Flat");
  EXPECT_EQ(home->geoName(), "Oslo");
}

TEST_F(HomeEditsTest, FailedEditsLeaveCacheAndDelegateAlone) {
  const auto before = home->homeModel()->toJson();
  world.failApi("vanyx.m.location.update");
  // Each value differs from the fixture's, so a write made before the cloud has answered would
  // show in the comparison with `before`.
  EXPECT_FALSE(run([&](auto ok, auto fail) { home->updateHomeInfoWithName("X", "Y", 1.0, 1.0, ok, fail); }).succeeded);
  world.failApi("vanyx.m.location.dismiss");
  EXPECT_FALSE(run([&](auto ok, auto fail) { home->dismissHomeWithSuccess(ok, fail); }).succeeded);
  world.failApi("vanyx.m.group.member.process");
  EXPECT_FALSE(run([&](auto ok, auto fail) { home->joinFamilyWithAccept(true, [ok](bool) { ok(); }, fail); }).succeeded);
  world.failApi("m.wenra.my.group.mesh.list");
  EXPECT_FALSE(run([&](auto ok, auto fail) { home->getMeshListWithSuccess([ok](const auto&) { ok(); }, fail); }).succeeded);
  // One comparison covers the failed edit, dismissal and join, since each of them changes or
  // removes this record when it succeeds.
  EXPECT_EQ(home->homeModel()->toJson(), before);
  EXPECT_TRUE(delegate->take().empty());
}

TEST_F(HomeEditsTest, DismissAndJoinChangeTheCachedHome) {
  bool joined = false;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->joinFamilyWithAccept(false, [&, ok](bool v) { joined = v; ok(); }, fail); }));
  // True although the invitation was declined: the block does not echo the accept argument.
  EXPECT_TRUE(joined);
  EXPECT_EQ(home->homeModel()->dealStatus(), 0u) << "declining leaves the record";
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->joinFamilyWithAccept(true, [ok](bool) { ok(); }, fail); }));
  EXPECT_EQ(home->homeModel()->dealStatus(), 2u);
  EXPECT_EQ(lastPost("vanyx.m.group.member.process"), (Value{{"gid", kCloudHome}, {"action", true}}));

  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->dismissHomeWithSuccess(ok, fail); }));
  // The home object outlives its record: after the dismissal it has no model and an empty device
  // list, but can still be asked.
  EXPECT_FALSE(home->homeModel());
  EXPECT_TRUE(home->deviceList().empty());
}

TEST_F(HomeEditsTest, MeshListsStoreOnlyTheirFirstRecords) {
  answer("m.wenra.my.group.mesh.list", "3.1",
         {{"mesh", {{{"meshId", "m1"}, {"localKey", "k1"}}, {{"meshId", "m2"}}}}});
  std::vector<std::shared_ptr<VanyxSmartBleMeshModel>> meshes;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->getMeshListWithSuccess([&, ok](const auto& m) { meshes = m; ok(); }, fail); }));
  // The plain mesh list is cut to its first record before the block sees it, and that record gets
  // meshType 1, which the answer did not carry.
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]->meshId(), "m1");
  EXPECT_EQ(meshes[0]->meshType(), 1);
  ASSERT_TRUE(home->meshModel());
  EXPECT_EQ(home->meshModel()->meshId(), "m1");

  answer("vanyx.m.device.sig.mesh.list", "1.0", Value::array({{{"meshId", "s1"}}, {{"meshId", "s2"}}}));
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->getSIGMeshListWithSuccess([&, ok](const auto& m) { meshes = m; ok(); }, fail); }));
  auto call = fixture.cloud().callsTo("vanyx.m.device.sig.mesh.list").back();
  EXPECT_EQ(call.query.at("gid"), std::to_string(kCloudHome)) << "the home goes in the query";
  // Here the block gets both records. The first is also stored, as a separate object: the ones
  // handed over keep meshType 0, while the stored one is found as the home's SIG mesh and has its
  // homeId set.
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0]->meshType(), 0) << "the answer's records, not the stored one";
  ASSERT_TRUE(home->sigMeshModel());
  EXPECT_EQ(home->sigMeshModel()->meshId(), "s1");
  EXPECT_EQ(home->sigMeshModel()->homeId(), kCloudHome);
}

TEST_F(HomeEditsTest, WeatherAsksForTheRightPlaceAndMapsTheAnswer) {
  answer("vanyx.p.weather.city.aggregate", "2.0", {{"condition", "Sunny"}, {"temp", "21"}, {"city", "Berlin"}});
  VanyxWeatherSketchPtr sketch;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->getHomeWeatherSketchWithSuccess([&, ok](const auto& s) { sketch = s; ok(); }, fail); }));
  // The cached 13.405 and 52.52 are sent as text with four decimals.
  EXPECT_EQ(lastPost("vanyx.p.weather.city.aggregate"), (Value{{"lon", "13.4050"}, {"lat", "52.5200"}}));
  ASSERT_TRUE(sketch);
  EXPECT_EQ(sketch->condition(), "Sunny");
  // A home that is not cached asks for positive zero; an answer that is not a record fails.
  answer("vanyx.p.weather.city.aggregate", "2.0", Value::array());
  // Home 999 was not built, so there are no cached coordinates to format. A negative zero would
  // print as "-0.0000" and fail the comparison below.
  auto stranger = VanyxSmartHome::homeWithHomeId(999);
  auto failed = run([&](auto ok, auto fail) { stranger->getHomeWeatherSketchWithSuccess([ok](const auto&) { ok(); }, fail); });
  EXPECT_EQ(lastPost("vanyx.p.weather.city.aggregate"), (Value{{"lon", "0.0000"}, {"lat", "0.0000"}}));
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, 1501);

  // The detail uses the SDK's coordinates and sends only the unit codes that are set.
  VanyxSmartSDK::sharedInstance().setLatitude(48.25);
  // Both coordinates differ from the home's own, so a request built from the wrong source would be
  // noticed. Both are also exact in binary (48.25 is 193/4), so the std::stod checks can demand
  // equality.
  VanyxSmartSDK::sharedInstance().setLongitude(-2.5);
  answer("vanyx.m.location.dashboard.list", "3.1",
         Value::array({{{"id", 7}, {"name", "PM2.5"}, {"show", true}}, "noise", {{"id", 8}, {"name", "CO2"}}}));
  struct Case {
    VanyxSmartWeatherOptionModel option;
    Value options;
  };
  // A unit code of 0 means unset. In {3, 1, 0, 2} the third field is dropped, leaving tempUnit 1
  // and windspeedUnit 2.
  const std::vector<Case> cases = {
      {{5, 0, 0, 0}, {{"limit", 5}}},
      {{3, 1, 0, 2}, {{"limit", 3}, {"tempUnit", 1}, {"windspeedUnit", 2}}},
  };
  for (const auto& c : cases) {
    std::vector<VanyxWeatherPtr> items;
    ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
      home->getHomeWeatherDetailWithOption(c.option, [&, ok](const auto& i) { items = i; ok(); }, fail);
    }));
    auto sent = lastPost("vanyx.m.location.dashboard.list");
    EXPECT_EQ(sent["options"], c.options);
    // The limit is sent twice, beside `options` and inside it.
    EXPECT_EQ(sent["limit"], c.option.limit);
    EXPECT_EQ(sent["gid"], kCloudHome);
    EXPECT_EQ(std::stod(sent["lat"].get<std::string>()), 48.25);
    EXPECT_EQ(std::stod(sent["lon"].get<std::string>()), -2.5);
    ASSERT_EQ(items.size(), 2u) << "the text element is skipped";
    EXPECT_EQ(items[0]->objId(), 7);
    EXPECT_TRUE(items[0]->show());
  }
}

TEST_F(HomeEditsTest, HiddenItemsAreSortedByKindAndSentDevicesFirst) {
  // Four elements, two results: bizType 6 with an id goes to the devices, 5 to the groups, and the
  // entry without bizId and the bare text are skipped. Ids keep their JSON type, so the group
  // comes out as the number 9001.
  answer("m.wenra.app.home.device.hide.list", "1.0",
         Value::array({{{"bizId", "light1"}, {"bizType", 6}}, {{"bizId", 9001}, {"bizType", 5}}, {{"bizType", 6}}, "x"}));
  answer("m.wenra.app.home.device.hide.save", "1.0", true);
  auto hidden = std::make_shared<VanyxDiyHomeExtention>();
  Value devices;
  Value groups;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    hidden->diyHomeFetchHiddenItemsWithGID(kCloudHome, [&, ok](const Value& d, const Value& g) { devices = d; groups = g; ok(); }, fail);
  }));
  EXPECT_EQ(lastPost("m.wenra.app.home.device.hide.list"), (Value{{"homeId", "4200"}}));
  EXPECT_EQ(devices, Value::array({"light1"}));
  EXPECT_EQ(groups, Value::array({9001}));

  struct Case {
    std::vector<std::string> devices;
    std::vector<std::string> groups;
    bool hide;
    const char* hideData;
  };
  // `hideData` is a JSON text, so its order and spacing are part of the check. Two empty lists
  // still make a call, carrying "[]".
  const std::vector<Case> cases = {
      {{"light1"}, {"9001"}, true, R"([{"bizId":"light1","bizType":6},{"bizId":"9001","bizType":5}])"},
      {{}, {"1", "2"}, false, R"([{"bizId":"1","bizType":5},{"bizId":"2","bizType":5}])"},
      {{}, {}, true, "[]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
      hidden->diyHomeModifyHiddenItemsWithGID(kCloudHome, c.devices, c.groups, c.hide, [ok](const Value&) { ok(); }, fail);
    }));
    EXPECT_EQ(lastPost("m.wenra.app.home.device.hide.save"), (Value{{"homeId", "4200"}, {"hideData", c.hideData}, {"hide", c.hide}}));
  }
}

}  // namespace
}  // namespace vanyx::hometest
